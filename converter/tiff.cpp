#include "bilevel.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "otherformat.h"
#include "output.h"
#include "palette.h"
#include "resampler.h"
#include "tiffexif.h"
#include "tifflib.h"
#include "tifflzw.h"

#include <algorithm>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

/// How a page's samples become the rows the scaler works on, and back.
enum class Route {
    Direct, ///< 8 or 16 bits per sample, resampled as they are (RGB, grey, CMYK, YCbCr, extra samples)
    Grey, ///< 2 or 4-bit grey, resampled as 8 bits and quantised back
    Palette, ///< indices, resampled as RGB and mapped back onto the page's own colour map
    Bilevel, ///< 1-bit, shrunk by area coverage and kept 1-bit
};

/// What one page (directory) is.
struct Page
{
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    uint16_t extraCount = 0;
    std::vector<uint16_t> extra;
    uint16_t subsampling[2] = {1, 1};
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
    Route route = Route::Direct;
    RowLayout layout; ///< of the rows the scaler works on
    std::vector<uint16_t> colourMap; ///< red, green and blue, 2^bits each
    std::vector<Rgba> palette;

    bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
    /// Whether this converter codes the strips or tiles itself rather than libtiff: LZW with no
    /// differencing or with that of 8 or 16-bit samples, each byte's bits in the usual order.
    bool ownLzw() const
    {
        return compression == COMPRESSION_LZW && fillOrder == FILLORDER_MSB2LSB
            && (predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && (bits == 8 || bits == 16)));
    }
    /// What lies between the LZW coding and the samples of a strip or tile with rows of `rowBytes`.
    LzwSamples lzwSamples(size_t rowBytes, bool swapped) const
    {
        LzwSamples how;
        how.rowBytes = rowBytes;
        how.bits = bits;
        how.stride = predictor == PREDICTOR_HORIZONTAL ? (separate() ? 1 : samples) : 0;
        how.swapped = swapped;
        return how;
    }
    /// Bytes of one row with every sample interleaved, as libtiff packs a contiguous row.
    size_t packedRowBytes(uint32_t w) const { return (size_t(w) * samples * bits + 7) / 8; }
};

[[noreturn]] void unsupported(const std::string& what)
{
    fail(ExitUnsupported, what + " TIFF images are not supported");
}

template<typename T> T field(const TiffLib& lib, TIFF* tif, uint32_t tag, T otherwise)
{
    T value = otherwise;
    if (!lib.getFieldDefaulted(tif, tag, &value))
        return otherwise;
    return value;
}

Page readPage(const TiffLib& lib, const TiffFile& in)
{
    TIFF* tif = in.get();
    Page p;
    if (!lib.getField(tif, TIFFTAG_IMAGEWIDTH, &p.width) || !lib.getField(tif, TIFFTAG_IMAGELENGTH, &p.height))
        in.fail(ExitBadInput, "corrupt TIFF data (no image size)");
    p.samples = field<uint16_t>(lib, tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    p.bits = field<uint16_t>(lib, tif, TIFFTAG_BITSPERSAMPLE, 1);
    p.planar = field<uint16_t>(lib, tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    p.compression = field<uint16_t>(lib, tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    p.orientation = field<uint16_t>(lib, tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (p.compression == COMPRESSION_LZW) // libtiff knows the tag only for the codecs that have it
        p.predictor = field<uint16_t>(lib, tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    p.fillOrder = field<uint16_t>(lib, tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    if (!lib.getField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t* extra = nullptr;
    if (lib.getField(tif, TIFFTAG_EXTRASAMPLES, &p.extraCount, &extra) && extra)
        p.extra.assign(extra, extra + p.extraCount);
    lib.getFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &p.subsampling[0], &p.subsampling[1]);
    p.tiled = lib.isTiled(tif);
    if (p.tiled) {
        lib.getField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
        lib.getField(tif, TIFFTAG_TILELENGTH, &p.tileHeight);
        if (p.tileWidth == 0 || p.tileHeight == 0 || p.tileWidth % 16 || p.tileHeight % 16)
            in.fail(ExitBadInput, "corrupt TIFF data (bad tile size)");
    } else {
        p.rowsPerStrip = std::clamp<uint32_t>(field<uint32_t>(lib, tif, TIFFTAG_ROWSPERSTRIP, p.height), 1, p.height);
    }
    if (field<uint16_t>(lib, tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT)
        unsupported("Floating-point and signed");
    return p;
}

/// What decoding needs set on every handle that reads the page.
void prepareReading(const TiffLib& lib, TIFF* tif, const Page& p)
{
    if (p.photometric == PHOTOMETRIC_YCBCR && p.compression == COMPRESSION_JPEG)
        lib.setField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libjpeg does the colour conversion
}

/// Decides how the page is scaled; refuses kinds this program does not keep.
void chooseRoute(const TiffLib& lib, const TiffFile& in, Page& p)
{
    const int base = p.photometric == PHOTOMETRIC_RGB || p.photometric == PHOTOMETRIC_YCBCR ? 3
        : p.photometric == PHOTOMETRIC_SEPARATED                                            ? 4
                                                                                            : 1;
    if (p.samples < base || p.samples - base != p.extraCount)
        in.fail(ExitBadInput, "corrupt TIFF data (samples and extra samples do not agree)");
    if (p.samples > 4)
        unsupported("More than four samples per pixel in");
    if (p.compression == COMPRESSION_OJPEG)
        unsupported("Old-style JPEG");
    if (!lib.isCodecConfigured(p.compression))
        unsupported("This compression (" + std::to_string(p.compression) + ") of");
    switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        if (p.bits == 1 && p.samples == 1)
            p.route = Route::Bilevel;
        else if ((p.bits == 2 || p.bits == 4) && p.samples == 1)
            p.route = Route::Grey;
        else if (p.bits != 8 && p.bits != 16)
            unsupported(std::to_string(p.bits) + "-bit");
        break;
    case PHOTOMETRIC_PALETTE:
        if (p.samples != 1 || p.bits > 8)
            unsupported("This kind of palette");
        p.route = Route::Palette;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
        if (p.bits != 8 && p.bits != 16)
            unsupported(std::to_string(p.bits) + "-bit");
        if (p.photometric == PHOTOMETRIC_SEPARATED
            && field<uint16_t>(lib, in.get(), TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK)
            unsupported("Multi-ink (not CMYK)");
        break;
    case PHOTOMETRIC_YCBCR:
        if (p.bits != 8)
            unsupported(std::to_string(p.bits) + "-bit YCbCr");
        if (p.compression == COMPRESSION_JPEG)
            prepareReading(lib, in.get(), p);
        else if (p.subsampling[0] != 1 || p.subsampling[1] != 1)
            unsupported("Subsampled YCbCr (without JPEG compression)");
        break;
    default: unsupported("This colour model (" + std::to_string(p.photometric) + ") of");
    }
    if (p.separate() && p.bits < 8)
        unsupported("Planar " + std::to_string(p.bits) + "-bit");

    p.layout.channels = p.route == Route::Palette ? 4 : p.route == Route::Direct ? p.samples : 1;
    // Associated alpha is already premultiplied, so it is scaled like any other sample.
    p.layout.alpha = p.route == Route::Direct && p.extraCount == 1 && p.extra[0] == EXTRASAMPLE_UNASSALPHA;
    p.layout.sixteenBit = p.bits == 16;
    p.layout.width = int(p.width);
    p.layout.height = int(p.height);
    if (p.route == Route::Palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!lib.getField(in.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            in.fail(ExitBadInput, "corrupt TIFF data (no colour map)");
        const size_t n = size_t(1) << p.bits;
        for (const uint16_t* channel : {red, green, blue})
            p.colourMap.insert(p.colourMap.end(), channel, channel + n);
        for (size_t i = 0; i < n; ++i)
            p.palette.push_back(Rgba{uint8_t(red[i] >> 8), uint8_t(green[i] >> 8), uint8_t(blue[i] >> 8), 255});
    }
}

/// The most coded bytes of one strip or tile this converter reads and decodes itself.
constexpr uint64_t kMaxCodedChunkBytes = 64 << 20;

/// Hands out a page's rows top to bottom, as contiguous packed rows, reading one strip or
/// one row of tiles at a time (planes of a planar page are interleaved on the way).
class RowReader
{
public:
    RowReader(const TiffLib& lib, const TiffFile& in, const Page& p)
        : m_lib(lib), m_in(in), m_page(p), m_planes(p.separate() ? p.samples : 1),
          m_bandRows(p.tiled ? p.tileHeight : p.rowsPerStrip),
          m_planeRowBytes(p.separate() ? size_t(p.width) * p.bits / 8 : p.packedRowBytes(p.width)),
          m_row(p.packedRowBytes(p.width))
    {
        const uint64_t chunk = p.tiled ? lib.tileSize(in.get()) : 0; // strips are read straight into the band
        if (p.tiled && chunk == 0)
            in.fail(ExitBadInput, "corrupt TIFF data");
        checkBufferSize((long long)m_planeRowBytes * m_bandRows * m_planes + (long long)chunk);
        m_chunk.resize(size_t(chunk));
        m_band.resize(m_planeRowBytes * m_bandRows * m_planes);
        if (p.ownLzw())
            m_fileSize = in.fileSize();
    }

    /// Starts at the strip or row of tiles that holds `row` rather than at the top; returns its first row.
    uint32_t skipTo(uint32_t row)
    {
        m_y = row / m_bandRows * m_bandRows;
        return m_y;
    }

    const uint8_t* next()
    {
        if (m_y % m_bandRows == 0)
            readBand(m_y);
        const size_t inBand = m_y % m_bandRows;
        ++m_y;
        if (m_planes == 1)
            return &m_band[inBand * m_planeRowBytes];
        const size_t bytes = m_page.bits / 8;
        for (size_t plane = 0; plane < m_planes; ++plane) {
            const uint8_t* from = &m_band[(plane * m_bandRows + inBand) * m_planeRowBytes];
            for (size_t x = 0; x < m_page.width; ++x)
                std::memcpy(&m_row[(x * m_planes + plane) * bytes], from + x * bytes, bytes);
        }
        return m_row.data();
    }

private:
    void readBand(uint32_t top)
    {
        const uint32_t rows = std::min(m_bandRows, m_page.height - top);
        for (uint16_t plane = 0; plane < m_planes; ++plane) {
            uint8_t* band = &m_band[size_t(plane) * m_bandRows * m_planeRowBytes];
            if (!m_page.tiled) {
                const uint32_t strip = m_lib.computeStrip(m_in.get(), top, plane);
                const size_t want = rows * m_planeRowBytes;
                if (!readLzw(strip, band, want, m_planeRowBytes)
                    && m_lib.readEncodedStrip(m_in.get(), strip, band, tmsize_t(want)) < tmsize_t(want))
                    m_in.fail(ExitBadInput, "corrupt TIFF data");
                continue;
            }
            const size_t tileRowBytes =
                m_planes == 1 ? m_page.packedRowBytes(m_page.tileWidth) : size_t(m_page.tileWidth) * m_page.bits / 8;
            for (uint32_t x = 0; x < m_page.width; x += m_page.tileWidth) {
                const uint32_t tile = m_lib.computeTile(m_in.get(), x, top, 0, plane);
                if (!readLzw(tile, m_chunk.data(), m_chunk.size(), tileRowBytes)
                    && m_lib.readEncodedTile(m_in.get(), tile, m_chunk.data(), tmsize_t(m_chunk.size())) < 0)
                    m_in.fail(ExitBadInput, "corrupt TIFF data");
                // Tile widths are multiples of 16, so every tile starts on a whole byte.
                const size_t offset = size_t(x) * (m_planes == 1 ? m_page.samples : 1) * m_page.bits / 8;
                const size_t bytes = std::min(tileRowBytes, m_planeRowBytes - offset);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(band + r * m_planeRowBytes + offset, &m_chunk[r * tileRowBytes], bytes);
            }
        }
    }

    /// Reads strip or tile `index` raw and decodes it here, `bytes` of it; false leaves it to
    /// libtiff, which then reads it as it always has and is the judge of damaged data.
    bool readLzw(uint32_t index, uint8_t* out, size_t bytes, size_t rowBytes)
    {
        if (!m_page.ownLzw())
            return false;
        TIFF* tif = m_in.get();
        const uint64_t offset = m_lib.strileOffset(tif, index), count = m_lib.strileByteCount(tif, index);
        // Missing, past the end, longer than any sensible coding of it, or so large that holding it
        // beside the decoded strip would pass the memory the page may take: libtiff's to judge.
        if (offset == 0 || count == 0 || offset > m_fileSize || count > m_fileSize - offset
            || count > std::min<uint64_t>(bytes * 2 + 64, kMaxCodedChunkBytes))
            return false;
        m_raw.resize(size_t(count));
        const tmsize_t got = m_page.tiled ? m_lib.readRawTile(tif, index, m_raw.data(), tmsize_t(count))
                                          : m_lib.readRawStrip(tif, index, m_raw.data(), tmsize_t(count));
        if (got != tmsize_t(count))
            m_in.fail(ExitBadInput, "corrupt TIFF data");
        if (!lzwDecode(m_raw.data(), m_raw.size(), out, bytes))
            return false;
        lzwSamplesFromFile(out, bytes, m_page.lzwSamples(rowBytes, m_lib.isByteSwapped(tif)));
        return true;
    }

    const TiffLib& m_lib;
    const TiffFile& m_in;
    const Page& m_page;
    uint16_t m_planes;
    uint32_t m_bandRows;
    size_t m_planeRowBytes;
    std::vector<uint8_t> m_chunk, m_band, m_row, m_raw;
    uint32_t m_y = 0;
    uint64_t m_fileSize = 0;
};

/// Unpacks `bits`-bit samples of a row into bytes.
void unpack(const uint8_t* row, uint8_t* out, uint32_t width, int bits)
{
    const int perByte = 8 / bits, mask = (1 << bits) - 1;
    for (uint32_t x = 0; x < width; ++x)
        out[x] = uint8_t(row[x / perByte] >> (8 - bits * (1 + int(x % perByte))) & mask);
}

void pack(const uint8_t* values, uint8_t* row, uint32_t width, int bits)
{
    const int perByte = 8 / bits;
    std::memset(row, 0, (size_t(width) * bits + 7) / 8);
    for (uint32_t x = 0; x < width; ++x)
        row[x / perByte] |= uint8_t(values[x] << (8 - bits * (1 + int(x % perByte))));
}

/// The shrunk page in memory as packed contiguous rows, written out strip by strip or tile by tile.
struct OutputImage
{
    Page page; ///< the output's layout
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;

    uint8_t* row(uint32_t y) { return &pixels[y * rowBytes]; }
    const uint8_t* row(uint32_t y) const { return &pixels[y * rowBytes]; }
};

/// Runs `work(k)` for k from 0 to `count` - 1, each on its own thread (k = 0 on this one). When
/// any failed, the failure of the lowest k is passed on once all have finished: the one a
/// single thread working through the k in order would have met first.
void runThreads(int count, const std::function<void(int)>& work)
{
    std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
    auto guarded = [&](int k) {
        try {
            work(k);
        } catch (...) {
            failures[size_t(k)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<int> here; // what no thread could be started for is done on this one
    for (int k = 1; k < count; ++k) {
        try {
            threads.emplace_back(guarded, k);
        } catch (const std::system_error&) {
            here.push_back(k);
        }
    }
    guarded(0);
    for (int k : here)
        guarded(k);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

/// The most threads a page is worked on with: LZW and Deflate, as libtiff decodes and encodes
/// them, run on one core each, so a large page is split across the cores.
int threadCount()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

/// Below this many source pixels a page is worked on by one thread: starting more costs more than it saves.
constexpr long long kThreadMinimumPixels = 1 << 18;
/// The most memory the strips (or rows of tiles) that the threads hold at once may take together.
constexpr long long kThreadBandBytes = 64LL << 20;

/// Where scaled rows go: `rowAt(y)` is where output row y is to be written, and `rowDone(y)`
/// is told once it is.
struct RowTarget
{
    std::function<uint8_t*(uint32_t y)> rowAt;
    std::function<void(uint32_t y)> rowDone;
};

/// Scales the output rows [top, bottom) of the page, reading only the strips or rows of tiles under them.
void scaleRows(RowReader& reader, const Page& p, const Page& o, uint32_t top, uint32_t bottom, const RowTarget& target)
{
    const uint32_t w = o.width;
    const size_t rowBytes = p.packedRowBytes(w);
    uint32_t y = top;
    if (p.route == Route::Bilevel) { // always the whole page
        reader.skipTo(0);
        const int ink = p.photometric == PHOTOMETRIC_MINISWHITE ? 1 : 0;
        BilevelScaler scaler(int(p.width), int(p.height), int(w), int(o.height), ink, [&](const uint8_t* row) {
            std::memcpy(target.rowAt(y), row, rowBytes);
            target.rowDone(y++);
        });
        for (uint32_t r = 0; r < p.height; ++r)
            scaler.push(reader.next());
        return;
    }
    std::vector<uint8_t> values(w);
    std::unique_ptr<PaletteMapper> mapper;
    if (p.route == Route::Palette)
        mapper = std::make_unique<PaletteMapper>(p.palette);
    const int levels = (1 << p.bits) - 1;
    Resampler resampler(p.layout, int(w), int(o.height), [&](const void* row) {
        uint8_t* to = target.rowAt(y);
        const auto* samples = static_cast<const uint8_t*>(row);
        switch (p.route) {
        case Route::Direct: std::memcpy(to, row, rowBytes); break;
        case Route::Grey:
            for (uint32_t x = 0; x < w; ++x)
                values[x] = uint8_t((samples[x] * levels + 127) / 255);
            pack(values.data(), to, w, p.bits);
            break;
        case Route::Palette:
            mapper->mapRow(samples, values.data(), int(w));
            if (p.bits == 8)
                std::memcpy(to, values.data(), w);
            else
                pack(values.data(), to, w, p.bits);
            break;
        case Route::Bilevel: break;
        }
        target.rowDone(y++);
    });
    resampler.restrictTo(0, int(top), int(w), int(bottom));
    const uint32_t first = reader.skipTo(uint32_t(resampler.firstInputRow()));
    resampler.skipTo(int(first));
    const uint32_t end = uint32_t(resampler.endInputRow());
    std::vector<uint8_t> wide(p.route == Route::Direct ? 0 : size_t(p.width) * p.layout.channels);
    std::vector<uint8_t> indices(p.route == Route::Direct ? 0 : p.width);
    for (uint32_t r = first; r < end; ++r) {
        const uint8_t* row = reader.next();
        if (p.route == Route::Direct) {
            resampler.push(row);
            continue;
        }
        if (p.bits == 8)
            std::memcpy(indices.data(), row, p.width);
        else
            unpack(row, indices.data(), p.width, p.bits);
        if (p.route == Route::Grey) {
            for (uint32_t x = 0; x < p.width; ++x)
                wide[x] = uint8_t(indices[x] * 255 / levels);
        } else {
            for (uint32_t x = 0; x < p.width; ++x) {
                // An index past the colour map's end is a damaged file; show it as black.
                const Rgba c = indices[x] < p.palette.size() ? p.palette[indices[x]] : Rgba{};
                std::memcpy(&wide[size_t(x) * 4], &c, 4);
            }
        }
        resampler.push(wide.data());
    }
}

/// How many threads read and scale the page: one per core when the page is large enough to pay
/// for them and each thread gets several strips (or rows of tiles) of its own to decode, holding
/// one at a time; else one (a page of a few huge strips, a 1-bit page).
int readingThreads(const Page& p, uint32_t outHeight)
{
    const uint32_t bandRows = p.tiled ? p.tileHeight : p.rowsPerStrip;
    const uint32_t bands = (p.height + bandRows - 1) / bandRows;
    const long long bandBytes = (long long)p.packedRowBytes(p.width) * bandRows;
    const int threads = std::min<int>(threadCount(), int(outHeight));
    if (p.route == Route::Bilevel || (long long)p.width * p.height < kThreadMinimumPixels
        || bands < uint32_t(4 * threads) || bandBytes * threads > kThreadBandBytes)
        return 1;
    return threads;
}

/// Libtiff handles on the page for the threads after the first, which reads through `in`.
/// Opened here, one after the other, so that a file that cannot be opened twice fails as it always does.
std::vector<std::unique_ptr<TiffFile>> openReaders(const TiffLib& lib, const TiffFile& in, int fd, const Page& p,
                                                   int threads)
{
    const uint64_t directory = lib.currentDirOffset(in.get());
    std::vector<std::unique_ptr<TiffFile>> readers;
    for (int k = 1; k < threads; ++k) {
        readers.push_back(std::make_unique<TiffFile>(lib, fd, "r", ExitBadInput));
        TiffFile& reader = *readers.back();
        if (lib.currentDirOffset(reader.get()) != directory && !lib.setSubDirectory(reader.get(), directory))
            reader.fail(ExitBadInput, "corrupt TIFF data");
        prepareReading(lib, reader.get(), p);
    }
    return readers;
}

/// The quality of the JPEG tables a JPEG-compressed TIFF keeps in its JPEGTables tag: the
/// standard luminance table scaled as libjpeg scales it, nearest to the first table found.
int jpegTablesQuality(const uint8_t* data, uint32_t size)
{
    static const unsigned kStdLuma[64] = {16,  11,  12, 14, 12,  10,  16,  14,  13,  14, 18,  17,  16, 19, 24, 40, 26,
                                          24,  22,  22, 24, 49,  35,  37,  29,  40,  58, 51,  61,  60, 57, 51, 56, 55,
                                          64,  72,  92, 78, 64,  68,  87,  69,  55,  56, 80,  109, 81, 87, 95, 98, 103,
                                          104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99}; // zigzag order
    for (uint32_t i = 0; i + 4 + 65 <= size; ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xDB || (data[i + 4] >> 4) != 0)
            continue;
        const uint8_t* table = data + i + 5;
        int best = 75;
        long bestDistance = -1;
        for (int q = 100; q >= 1; --q) {
            const long scale = q < 50 ? 5000 / q : 200 - q * 2;
            long distance = 0;
            for (int k = 0; k < 64; ++k)
                distance += std::labs(std::clamp((long(kStdLuma[k]) * scale + 50) / 100, 1L, 255L) - table[k]);
            if (bestDistance < 0 || distance < bestDistance)
                best = q, bestDistance = distance;
        }
        return best;
    }
    return 75; // libtiff's own default
}

void copyBytesTag(const TiffLib& lib, TIFF* from, TIFF* to, uint32_t tag)
{
    uint32_t count = 0;
    void* data = nullptr;
    if (lib.getField(from, tag, &count, &data) && data && count)
        lib.setField(to, tag, count, data);
}

void copyTextTag(const TiffLib& lib, TIFF* from, TIFF* to, uint32_t tag)
{
    const char* text = nullptr;
    if (lib.getField(from, tag, &text) && text)
        lib.setField(to, tag, text);
}

/// Sets the output directory's tags: the source's kind and compression, the new size, the
/// resolution that keeps the physical size, and the descriptive tags and metadata.
void setUpDirectory(const TiffLib& lib, const Job& job, const TiffFile& in, TiffFile& out, const Page& p,
                    const OutputImage& image)
{
    TIFF* from = in.get();
    TIFF* to = out.get();
    const Page& o = image.page;
    lib.setField(to, TIFFTAG_IMAGEWIDTH, o.width);
    lib.setField(to, TIFFTAG_IMAGELENGTH, o.height);
    lib.setField(to, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    lib.setField(to, TIFFTAG_BITSPERSAMPLE, p.bits);
    lib.setField(to, TIFFTAG_PHOTOMETRIC, p.photometric);
    lib.setField(to, TIFFTAG_PLANARCONFIG, p.planar);
    lib.setField(to, TIFFTAG_ORIENTATION, p.orientation);
    if (p.extraCount)
        lib.setField(to, TIFFTAG_EXTRASAMPLES, p.extraCount, p.extra.data());
    if (p.route == Route::Palette) {
        const size_t n = size_t(1) << p.bits;
        lib.setField(to, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + n, p.colourMap.data() + 2 * n);
    }
    if (p.photometric == PHOTOMETRIC_SEPARATED)
        lib.setField(to, TIFFTAG_INKSET, INKSET_CMYK);
    uint32_t subfile = 0;
    if (lib.getField(from, TIFFTAG_SUBFILETYPE, &subfile))
        lib.setField(to, TIFFTAG_SUBFILETYPE, subfile);
    uint16_t page = 0, pages = 0;
    if (lib.getField(from, TIFFTAG_PAGENUMBER, &page, &pages))
        lib.setField(to, TIFFTAG_PAGENUMBER, page, pages);

    if (p.photometric == PHOTOMETRIC_YCBCR)
        lib.setField(to, TIFFTAG_YCBCRSUBSAMPLING, p.subsampling[0], p.subsampling[1]);
    lib.setField(to, TIFFTAG_COMPRESSION, p.compression);
    uint16_t predictor = 0;
    if (lib.getField(from, TIFFTAG_PREDICTOR, &predictor) && predictor != PREDICTOR_NONE)
        lib.setField(to, TIFFTAG_PREDICTOR, predictor);
    uint32_t options = 0;
    if (p.compression == COMPRESSION_CCITTFAX3 && lib.getField(from, TIFFTAG_GROUP3OPTIONS, &options))
        lib.setField(to, TIFFTAG_GROUP3OPTIONS, options);
    if (p.compression == COMPRESSION_CCITTFAX4 && lib.getField(from, TIFFTAG_GROUP4OPTIONS, &options))
        lib.setField(to, TIFFTAG_GROUP4OPTIONS, options);
    if (p.compression == COMPRESSION_JPEG) {
        uint32_t count = 0;
        const uint8_t* tables = nullptr;
        const bool haveTables = lib.getField(from, TIFFTAG_JPEGTABLES, &count, &tables) && tables;
        lib.setField(to, TIFFTAG_JPEGQUALITY, job.quality(haveTables ? jpegTablesQuality(tables, count) : 75));
        if (p.photometric == PHOTOMETRIC_YCBCR)
            lib.setField(to, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (p.tiled) {
        lib.setField(to, TIFFTAG_TILEWIDTH, p.tileWidth);
        lib.setField(to, TIFFTAG_TILELENGTH, p.tileHeight);
    } else {
        // One strip stays one strip; otherwise libtiff's choice (about 8 KB, whole JPEG blocks).
        const uint32_t rows = p.rowsPerStrip >= p.height ? o.height : lib.defaultStripSize(to, 0);
        lib.setField(to, TIFFTAG_ROWSPERSTRIP, std::clamp<uint32_t>(rows, 1, o.height));
    }

    float resolution = 0;
    if (lib.getField(from, TIFFTAG_XRESOLUTION, &resolution) && resolution > 0)
        lib.setField(to, TIFFTAG_XRESOLUTION, double(resolution) * o.width / p.width);
    if (lib.getField(from, TIFFTAG_YRESOLUTION, &resolution) && resolution > 0)
        lib.setField(to, TIFFTAG_YRESOLUTION, double(resolution) * o.height / p.height);
    uint16_t unit = 0;
    if (lib.getField(from, TIFFTAG_RESOLUTIONUNIT, &unit))
        lib.setField(to, TIFFTAG_RESOLUTIONUNIT, unit);
    copyBytesTag(lib, from, to, TIFFTAG_ICCPROFILE);
    if (job.options.strip) // the orientation and resolution are part of the picture and stay
        return;
    for (uint32_t tag : {TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP, TIFFTAG_RICHTIFFIPTC})
        copyBytesTag(lib, from, to, tag);
    for (uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_PAGENAME,
                         TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT})
        copyTextTag(lib, from, to, tag);
}

/// The strips or tiles a page is written as, numbered as libtiff numbers them (plane by plane,
/// then top to bottom, then left to right).
class Chunks
{
public:
    using Rows = std::function<const uint8_t*(uint32_t y)>;

    Chunks(const TiffLib& lib, TIFF* to, const Page& o, size_t rowBytes)
        : m_page(o), m_planes(o.separate() ? o.samples : 1), m_sampleBytes(o.bits / 8u),
          m_planeRowBytes(m_planes == 1 ? rowBytes : size_t(o.width) * m_sampleBytes)
    {
        m_bandRows = o.tiled ? o.tileHeight : field<uint32_t>(lib, to, TIFFTAG_ROWSPERSTRIP, o.height);
        m_chunkRowBytes = !o.tiled ? m_planeRowBytes
            : m_planes == 1        ? o.packedRowBytes(o.tileWidth)
                                   : size_t(o.tileWidth) * m_sampleBytes;
        m_chunkWidth = o.tiled ? o.tileWidth : o.width;
        m_across = (o.width + m_chunkWidth - 1) / m_chunkWidth;
        m_bands = (o.height + m_bandRows - 1) / m_bandRows;
    }

    uint32_t count() const { return m_planes * m_bands * m_across; }
    size_t bufferBytes() const { return m_chunkRowBytes * m_bandRows; }
    /// Rows in each strip or row of tiles; how many of those the page has; chunks in each.
    uint32_t bandRows() const { return m_bandRows; }
    uint32_t bands() const { return m_bands; }
    uint32_t across() const { return m_across; }
    uint32_t planes() const { return m_planes; }
    /// Bytes of one row of a strip or tile.
    size_t chunkRowBytes() const { return m_chunkRowBytes; }

    /// Copies chunk `index` out of the page's rows into `chunk` (bufferBytes() long); returns
    /// the bytes libtiff is to encode (a last strip is short, a tile always whole).
    size_t fill(uint32_t index, uint8_t* chunk, const Rows& rowAt) const
    {
        const uint32_t plane = index / (m_bands * m_across), top = index / m_across % m_bands * m_bandRows,
                       left = index % m_across * m_chunkWidth;
        const uint32_t rows = std::min(m_bandRows, m_page.height - top);
        std::memset(chunk, 0, bufferBytes());
        const size_t offset = m_planes == 1 ? m_page.packedRowBytes(left) : size_t(left) * m_sampleBytes;
        const size_t bytes = std::min(m_chunkRowBytes, m_planeRowBytes - offset);
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* into = chunk + r * m_chunkRowBytes;
            const uint8_t* from = rowAt(top + r);
            if (m_planes == 1) {
                std::memcpy(into, from + offset, bytes);
                continue;
            }
            for (size_t x = 0; x < bytes / m_sampleBytes; ++x)
                std::memcpy(into + x * m_sampleBytes, from + ((left + x) * m_planes + plane) * m_sampleBytes,
                            m_sampleBytes);
        }
        return m_page.tiled ? bufferBytes() : rows * m_chunkRowBytes;
    }

private:
    const Page& m_page;
    uint32_t m_planes;
    size_t m_sampleBytes, m_planeRowBytes, m_chunkRowBytes = 0;
    uint32_t m_bandRows = 1, m_chunkWidth = 1, m_across = 1, m_bands = 1;
};

tmsize_t writeEncoded(const TiffLib& lib, TIFF* to, bool tiled, uint32_t index, uint8_t* data, size_t bytes)
{
    return tiled ? lib.writeEncodedTile(to, index, data, tmsize_t(bytes))
                 : lib.writeEncodedStrip(to, index, data, tmsize_t(bytes));
}

tmsize_t writeRaw(const TiffLib& lib, TIFF* to, bool tiled, uint32_t index, std::vector<uint8_t>& bytes)
{
    return tiled ? lib.writeRawTile(to, index, bytes.data(), tmsize_t(bytes.size()))
                 : lib.writeRawStrip(to, index, bytes.data(), tmsize_t(bytes.size()));
}

/// Codes the strips or tiles of a page whose LZW this converter codes itself, as libtiff stores
/// them: differenced and in the file's byte order where the page asks for it. One per thread.
class LzwChunkCoder
{
public:
    LzwChunkCoder(const LzwSamples& how) : m_how(how) { }

    /// Replaces `out` with the coded `bytes` of `chunk`, which is changed on the way.
    void encode(uint8_t* chunk, size_t bytes, std::vector<uint8_t>& out)
    {
        lzwSamplesToFile(chunk, bytes, m_how);
        m_encoder.encode(chunk, bytes, out);
    }

private:
    LzwSamples m_how;
    LzwEncoder m_encoder;
};

/// True when libtiff encodes every strip or tile of this compression on its own (no state or
/// tables shared between them), so that they may be encoded apart and written raw.
bool encodesChunksApart(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: return true;
    default: return false;
    }
}

/// Writes strips or tiles encoded on other threads into the output raw, in libtiff's order:
/// whoever hands in the next one writes it and those that waited for it, holding the lock,
/// so the output's handle is used by one thread at a time and the file is byte for byte the
/// one a single thread would write.
class OrderedWriter
{
public:
    OrderedWriter(const TiffLib& lib, TiffFile& out, bool tiled) : m_lib(lib), m_out(out), m_tiled(tiled) { }

    void deliver(uint32_t index, std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.emplace(index, std::move(bytes));
        while (!m_failed && !m_waiting.empty() && m_waiting.begin()->first == m_next) {
            std::vector<uint8_t>& data = m_waiting.begin()->second;
            if (writeRaw(m_lib, m_out.get(), m_tiled, m_next, data) < 0) {
                m_failed = true;
                m_out.fail(ExitCannotWrite, "cannot write the TIFF");
            }
            m_waiting.erase(m_waiting.begin());
            ++m_next;
        }
    }

private:
    const TiffLib& m_lib;
    TiffFile& m_out;
    bool m_tiled;
    std::mutex m_mutex;
    std::map<uint32_t, std::vector<uint8_t>> m_waiting;
    uint32_t m_next = 0;
    bool m_failed = false;
};

/// One thread's rows on their way into strips or tiles: it keeps one strip (or row of tiles) of
/// rows, and when that is complete encodes it (each plane of a planar page) into its TIFF in
/// memory and hands it on.
class ChunkEncoder
{
public:
    /// Encodes through `encoder`, a TIFF in memory set up as the output is, or with `lzw` when
    /// this converter codes the page.
    ChunkEncoder(const TiffLib& lib, TiffFile* encoder, LzwChunkCoder* lzw, const Chunks& chunks, const Page& o,
                 size_t rowBytes, OrderedWriter& writer)
        : m_lib(lib), m_encoder(encoder), m_lzw(lzw), m_chunks(chunks), m_rowBytes(rowBytes), m_height(o.height),
          m_tiled(o.tiled), m_writer(writer), m_rows(rowBytes * chunks.bandRows()), m_chunk(chunks.bufferBytes())
    { }

    RowTarget target()
    {
        return {[this](uint32_t y) { return &m_rows[y % m_chunks.bandRows() * m_rowBytes]; },
                [this](uint32_t y) { rowDone(y); }};
    }

private:
    void rowDone(uint32_t y)
    {
        if ((y + 1) % m_chunks.bandRows() != 0 && y + 1 != m_height)
            return;
        const uint32_t band = y / m_chunks.bandRows();
        const Chunks::Rows rowAt = [this](uint32_t r) { return &m_rows[r % m_chunks.bandRows() * m_rowBytes]; };
        for (uint32_t i = 0; i < m_chunks.planes() * m_chunks.across(); ++i) {
            const uint32_t plane = i / m_chunks.across();
            const uint32_t index = (plane * m_chunks.bands() + band) * m_chunks.across() + i % m_chunks.across();
            const size_t bytes = m_chunks.fill(index, m_chunk.data(), rowAt);
            std::vector<uint8_t> encoded;
            if (m_lzw) {
                m_lzw->encode(m_chunk.data(), bytes, encoded);
            } else {
                if (writeEncoded(m_lib, m_encoder->get(), m_tiled, index, m_chunk.data(), bytes) < 0)
                    m_encoder->fail(ExitCannotWrite, "cannot write the TIFF");
                m_encoder->takeEncoded(index, encoded);
            }
            m_writer.deliver(index, std::move(encoded));
        }
    }

    const TiffLib& m_lib;
    TiffFile* m_encoder;
    LzwChunkCoder* m_lzw;
    const Chunks& m_chunks;
    size_t m_rowBytes;
    uint32_t m_height;
    bool m_tiled;
    OrderedWriter& m_writer;
    std::vector<uint8_t> m_rows, m_chunk;
};

/// Walks every page once before any is decoded: a damaged directory, a page over the pixel
/// limit or too many pages for their size are refused before a byte is written.
void checkPages(const TiffLib& lib, const TiffFile& in)
{
    long long work = 0;
    do {
        uint32_t width = 0, height = 0;
        if (!lib.getField(in.get(), TIFFTAG_IMAGEWIDTH, &width)
            || !lib.getField(in.get(), TIFFTAG_IMAGELENGTH, &height))
            in.fail(ExitBadInput, "corrupt TIFF data (no image size)");
        checkPixelLimit(width, height, "image");
        work += (long long)width * height;
        if (work > 4 * kMaxPixels)
            fail(ExitTooLarge, "the TIFF is too large (too many pages for their size)");
    } while (lib.readDirectory(in.get()));
    if (!in.error().empty())
        in.fail(ExitBadInput, "corrupt TIFF data");
    if (!lib.setDirectory(in.get(), 0))
        in.fail(ExitBadInput, "corrupt TIFF data");
}

/// Scales the page into the output's current directory, whose tags are set. A large page is cut
/// into bands of output rows, one per thread, each read through its own libtiff handle on the
/// same file: strips and tiles decode independently, and only the strip under a cut is read
/// twice. Where libtiff encodes strips (or tiles) apart, each thread also encodes its own into a
/// TIFF in memory set up as the output is, and they are written raw in order; else the shrunk
/// page is held whole and written by this thread.
void shrinkPage(const TiffLib& lib, const Job& job, const TiffFile& in, TiffFile& out, const std::string& mode,
                const Page& p, const OutputImage& shape)
{
    const Page& o = shape.page;
    const Chunks chunks(lib, out.get(), o, shape.rowBytes);
    const int threads = readingThreads(p, o.height);
    const long long pageBytes = (long long)shape.rowBytes * o.height;
    // Encoded strips wait for their turn in memory: at most the encoded page, which LZW may make
    // half again as large as its pixels.
    const bool encodeApart = threads > 1 && encodesChunksApart(p.compression) && chunks.bands() >= uint32_t(threads)
        && (long long)o.width * o.height >= kThreadMinimumPixels && pageBytes * 3 / 2 <= kMaxBufferBytes;
    OutputImage image = shape;
    if (!encodeApart) {
        checkBufferSize(pageBytes);
        image.pixels.resize(size_t(pageBytes));
    }
    const std::vector<std::unique_ptr<TiffFile>> readers = openReaders(lib, in, fileno(job.input), p, threads);
    const LzwSamples lzwHow = o.lzwSamples(chunks.chunkRowBytes(), lib.isByteSwapped(out.get()));
    std::vector<std::unique_ptr<TiffFile>> encoders;
    for (int k = 0; encodeApart && !o.ownLzw() && k < threads; ++k) {
        encoders.push_back(std::make_unique<TiffFile>(lib, mode.c_str()));
        setUpDirectory(lib, job, in, *encoders.back(), p, image);
        if (!o.tiled)
            lib.setField(encoders.back()->get(), TIFFTAG_ROWSPERSTRIP, chunks.bandRows());
    }
    // Bands end on whole strips (or rows of tiles) of the output when each thread encodes its own.
    auto bandTop = [&](int k) {
        return encodeApart ? std::min(o.height, uint32_t(uint64_t(chunks.bands()) * k / threads) * chunks.bandRows())
                           : uint32_t(uint64_t(o.height) * k / threads);
    };
    OrderedWriter writer(lib, out, o.tiled);
    runThreads(threads, [&](int k) {
        RowReader reader(lib, k == 0 ? in : *readers[size_t(k - 1)], p);
        std::unique_ptr<ChunkEncoder> encoder;
        std::unique_ptr<LzwChunkCoder> lzw;
        RowTarget target{[&](uint32_t y) { return image.row(y); }, [](uint32_t) {}};
        if (encodeApart) {
            if (o.ownLzw())
                lzw = std::make_unique<LzwChunkCoder>(lzwHow);
            TiffFile* inMemory = o.ownLzw() ? nullptr : encoders[size_t(k)].get();
            encoder = std::make_unique<ChunkEncoder>(lib, inMemory, lzw.get(), chunks, o, shape.rowBytes, writer);
            target = encoder->target();
        }
        scaleRows(reader, p, o, bandTop(k), bandTop(k + 1), target);
    });
    if (encodeApart)
        return;
    const Chunks::Rows rowAt = [&](uint32_t y) { return image.row(y); };
    std::vector<uint8_t> chunk(chunks.bufferBytes()), encoded;
    LzwChunkCoder lzw(lzwHow);
    for (uint32_t index = 0; index < chunks.count(); ++index) {
        const size_t bytes = chunks.fill(index, chunk.data(), rowAt);
        if (o.ownLzw())
            lzw.encode(chunk.data(), bytes, encoded);
        const tmsize_t written = o.ownLzw() ? writeRaw(lib, out.get(), o.tiled, index, encoded)
                                            : writeEncoded(lib, out.get(), o.tiled, index, chunk.data(), bytes);
        if (written < 0)
            out.fail(ExitCannotWrite, "cannot write the TIFF");
    }
}

/// How a page's packed rows become the 8-bit rows a viewer shows: grey or RGB, with straight
/// alpha where the page has any.
class ViewRows
{
public:
    ViewRows(const TiffLib& lib, TIFF* tif, const Page& p) : m_page(p)
    {
        const bool colour =
            p.route == Route::Palette || p.photometric == PHOTOMETRIC_RGB || p.photometric == PHOTOMETRIC_YCBCR;
        m_colours = colour ? 3 : 1;
        if (p.route == Route::Direct && p.extraCount >= 1) {
            // As libtiff shows them: a fourth sample of unstated kind is taken for associated alpha.
            if (p.extra[0] == EXTRASAMPLE_UNASSALPHA)
                m_alpha = Alpha::Straight;
            else if (p.extra[0] == EXTRASAMPLE_ASSOCALPHA || p.samples > 3)
                m_alpha = Alpha::Premultiplied;
        }
        m_layout.width = int(p.width);
        m_layout.height = int(p.height);
        m_layout.channels = m_colours + (m_alpha == Alpha::None ? 0 : 1);
        m_layout.alpha = m_alpha != Alpha::None;
        m_invert = p.photometric == PHOTOMETRIC_MINISWHITE;
        // JPEG-compressed YCbCr is decoded to RGB by libjpeg; any other is converted here.
        m_ycbcr = p.photometric == PHOTOMETRIC_YCBCR && p.compression != COMPRESSION_JPEG;
        if (m_ycbcr) {
            float* luma = nullptr;
            if (lib.getFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) && luma && luma[1] > 0)
                std::copy(luma, luma + 3, m_luma);
            float* reference = nullptr;
            if (lib.getFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
                std::copy(reference, reference + 6, m_reference);
        }
        m_passThrough = p.route == Route::Direct && p.bits == 8 && p.samples == m_layout.channels
            && m_alpha != Alpha::Premultiplied && !m_invert && !m_ycbcr;
        if (p.route == Route::Palette) {
            // Entries past the colour map stay black. Some writers store 8-bit values in the
            // 16-bit map; as libtiff does, a map with no value over 255 is taken as 8-bit.
            const size_t n = size_t(1) << p.bits;
            const bool eightBit =
                std::all_of(p.colourMap.begin(), p.colourMap.end(), [](uint16_t v) { return v < 256; });
            m_palette.assign(256 * 3, 0);
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < 3; ++c) {
                    const uint16_t v = p.colourMap[c * n + i];
                    m_palette[i * 3 + c] = uint8_t(eightBit ? v : (v * 255u + 32767u) / 65535u);
                }
        }
    }

    const RowLayout& layout() const { return m_layout; }

    /// One packed row (as RowReader hands it out) in the layout; `out` is rowBytes() long.
    const uint8_t* convert(const uint8_t* in, uint8_t* out) const
    {
        if (m_passThrough)
            return in;
        const uint32_t w = m_page.width;
        if (m_page.route != Route::Direct) {
            const unsigned bits = m_page.bits, top = (1u << bits) - 1;
            for (uint32_t x = 0; x < w; ++x) {
                const size_t bit = size_t(x) * bits;
                unsigned pair = unsigned(in[bit / 8]) << 8;
                if (bit % 8 + bits > 8)
                    pair |= in[bit / 8 + 1];
                const unsigned v = pair >> (16 - bits - bit % 8) & top;
                if (m_page.route == Route::Palette) {
                    std::memcpy(out + size_t(x) * 3, &m_palette[v * 3], 3);
                    continue;
                }
                const unsigned grey = v * 255 / top;
                out[x] = uint8_t(m_invert ? 255 - grey : grey);
            }
            return out;
        }
        const bool wide = m_page.bits == 16;
        const uint64_t max = wide ? 65535 : 255;
        const int samples = m_page.samples, channels = m_layout.channels;
        for (uint32_t x = 0; x < w; ++x) {
            uint64_t s[4] = {};
            for (int c = 0; c < channels; ++c) {
                const size_t at = size_t(x) * samples + size_t(c);
                if (wide) {
                    uint16_t v;
                    std::memcpy(&v, in + at * 2, 2);
                    s[c] = v;
                } else {
                    s[c] = in[at];
                }
            }
            if (m_alpha == Alpha::Premultiplied) {
                const uint64_t a = s[m_colours];
                for (int c = 0; c < m_colours; ++c)
                    s[c] = a ? std::min(max, (s[c] * max + a / 2) / a) : 0;
            }
            if (wide)
                for (int c = 0; c < channels; ++c)
                    s[c] = (s[c] * 255 + 32767) / 65535;
            if (m_invert)
                s[0] = 255 - s[0];
            if (m_ycbcr)
                toRgb(s);
            uint8_t* pixel = out + size_t(x) * channels;
            for (int c = 0; c < channels; ++c)
                pixel[c] = uint8_t(s[c]);
        }
        return out;
    }

private:
    enum class Alpha { None, Straight, Premultiplied };

    /// YCbCr as the page's reference black and white and luma coefficients define it.
    void toRgb(uint64_t* s) const
    {
        auto scaled = [&](int c, float range) {
            const float black = m_reference[2 * c], white = m_reference[2 * c + 1];
            return (float(s[c]) - black) * range / (white != black ? white - black : 1.0f);
        };
        const float y = scaled(0, 255), cb = scaled(1, 127), cr = scaled(2, 127);
        const float red = y + cr * (2 - 2 * m_luma[0]), blue = y + cb * (2 - 2 * m_luma[2]);
        const float green = (y - m_luma[2] * blue - m_luma[0] * red) / m_luma[1];
        const float rgb[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c)
            s[c] = uint64_t(std::clamp(std::lround(rgb[c]), 0L, 255L));
    }

    const Page& m_page;
    RowLayout m_layout;
    int m_colours = 1;
    Alpha m_alpha = Alpha::None;
    bool m_invert = false, m_ycbcr = false, m_passThrough = false;
    float m_luma[3] = {0.299f, 0.587f, 0.114f};
    float m_reference[6] = {0, 255, 128, 255, 128, 255};
    std::vector<uint8_t> m_palette; ///< RGB, 256 entries
};

/// The metadata an output in another format carries: the ICC profile, XMP, and the page's EXIF
/// and GPS directories with its descriptive tags, as an EXIF block whose orientation is 1 (the
/// pixels are written upright). -strip keeps the profile alone.
CarriedMetadata carriedMetadata(const TiffLib& lib, const Job& job, const TiffFile& in, int width, int height)
{
    auto bytes = [&](uint32_t tag) {
        uint32_t count = 0;
        const uint8_t* data = nullptr;
        if (lib.getField(in.get(), tag, &count, &data) && data && count)
            return std::vector<uint8_t>(data, data + count);
        return std::vector<uint8_t>();
    };
    CarriedMetadata carried;
    carried.icc = bytes(TIFFTAG_ICCPROFILE);
    if (job.options.strip)
        return carried;
    carried.xmp = bytes(TIFFTAG_XMLPACKET);
    uint64_t exifOffset = 0, gpsOffset = 0;
    lib.getField(in.get(), TIFFTAG_EXIFIFD, &exifOffset);
    lib.getField(in.get(), TIFFTAG_GPSIFD, &gpsOffset);
    std::vector<std::pair<uint16_t, std::string>> texts;
    for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                         TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT}) {
        const char* text = nullptr;
        if (lib.getField(in.get(), tag, &text) && text)
            texts.emplace_back(uint16_t(tag), text);
    }
    carried.exif = exifBlock(readTiffExif(fileno(job.input), exifOffset, gpsOffset, width, height), texts, 1);
    return carried;
}

/// Writes the first page as JPEG, PNG or WebP as a viewer shows it: 8-bit grey or RGB with
/// straight alpha, its orientation applied. The page streams through the scaler in its stored
/// orientation; a turned or mirrored one is then held at its shrunk size and written upright.
void writeOtherFormat(const TiffLib& lib, Job& job, const TiffFile& in)
{
    Page p = readPage(lib, in);
    chooseRoute(lib, in, p);
    if (p.photometric == PHOTOMETRIC_SEPARATED)
        fail(ExitUnsupported, "a CMYK TIFF cannot be written in another format (its colours need a print profile)");
    const int orientation = p.orientation >= ORIENTATION_TOPLEFT && p.orientation <= ORIENTATION_LEFTBOT
        ? p.orientation
        : ORIENTATION_TOPLEFT;
    const bool transposed = orientation >= ORIENTATION_LEFTTOP;
    const Size stored = job.targetSize(p.width, p.height, transposed);
    const ViewRows view(lib, in.get(), p);
    const int channels = view.layout().channels;
    RowLayout shown = view.layout();
    shown.width = transposed ? stored.height : stored.width;
    shown.height = transposed ? stored.width : stored.height;

    const size_t storedRowBytes = size_t(stored.width) * size_t(channels);
    std::vector<uint8_t> held;
    if (orientation != ORIENTATION_TOPLEFT) {
        checkBufferSize((long long)storedRowBytes * stored.height);
        held.resize(storedRowBytes * size_t(stored.height));
    }
    OtherFormatWriter other(job, shown, carriedMetadata(lib, job, in, shown.width, shown.height));
    int y = 0;
    Resampler resampler(view.layout(), stored.width, stored.height, [&](const void* row) {
        if (held.empty())
            other.push(row);
        else
            std::memcpy(&held[size_t(y++) * storedRowBytes], row, storedRowBytes);
    });
    RowReader reader(lib, in, p);
    std::vector<uint8_t> row(view.layout().rowBytes());
    for (uint32_t r = 0; r < p.height; ++r)
        resampler.push(view.convert(reader.next(), row.data()));
    if (!in.error().empty())
        in.fail(ExitBadInput, "corrupt TIFF data");
    if (!held.empty()) {
        const bool flipX = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT
            || orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
        const bool flipY = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT
            || orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
        std::vector<uint8_t> upright(size_t(shown.width) * size_t(channels));
        for (int row = 0; row < shown.height; ++row) {
            for (int column = 0; column < shown.width; ++column) {
                int x = transposed ? row : column, from = transposed ? column : row;
                if (flipX)
                    x = stored.width - 1 - x;
                if (flipY)
                    from = stored.height - 1 - from;
                std::memcpy(&upright[size_t(column) * channels],
                            &held[size_t(from) * storedRowBytes + size_t(x) * channels], size_t(channels));
            }
            other.push(upright.data());
        }
    }
    other.finish();
}

} // namespace

void convertTiff(Job& job)
{
    const TiffLib& lib = TiffLib::get();
    TiffFile in(lib, fileno(job.input), "r", ExitBadInput);
    // Only the first page is written in another format, as an animation keeps its first frame.
    if (job.writesOtherFormat(Format::Tiff)) {
        writeOtherFormat(lib, job, in);
        return;
    }
    checkPages(lib, in);
    // The source's byte order and classic or BigTIFF form, so that its EXIF directories move over as they are.
    std::string mode = "w";
    mode += lib.isBigTiff(in.get()) ? "8" : "";
    mode += lib.isBigEndian(in.get()) ? "b" : "l";
    TiffFile out(lib, job.output.fd(), mode.c_str(), ExitCannotWrite);
    std::vector<TiffExif> exif;
    do {
        Page p = readPage(lib, in);
        chooseRoute(lib, in, p);
        const Size target = job.targetSize(p.width, p.height, p.orientation >= ORIENTATION_LEFTTOP);

        OutputImage shape; // the shrunk page's layout; its pixels are held only where needed
        shape.page = p;
        shape.page.width = uint32_t(target.width);
        shape.page.height = uint32_t(target.height);
        shape.rowBytes = p.packedRowBytes(shape.page.width);
        shape.page.fillOrder = FILLORDER_MSB2LSB; // the output is written in libtiff's default order

        setUpDirectory(lib, job, in, out, p, shape);
        uint64_t exifOffset = 0, gpsOffset = 0;
        if (!job.options.strip) {
            lib.getField(in.get(), TIFFTAG_EXIFIFD, &exifOffset);
            lib.getField(in.get(), TIFFTAG_GPSIFD, &gpsOffset);
        }
        exif.push_back(readTiffExif(fileno(job.input), exifOffset, gpsOffset, target.width, target.height));
        // Placeholders, pointed at the copied directories once libtiff has written the file.
        if (exif.back().exifAt)
            lib.setField(out.get(), TIFFTAG_EXIFIFD, uint64_t(8));
        if (exif.back().gpsAt)
            lib.setField(out.get(), TIFFTAG_GPSIFD, uint64_t(8));
        shrinkPage(lib, job, in, out, mode, p, shape);
        if (!lib.writeDirectory(out.get()))
            out.fail(ExitCannotWrite, "cannot write the TIFF");
    } while (lib.readDirectory(in.get()));
    if (!in.error().empty())
        in.fail(ExitBadInput, "corrupt TIFF data");
    if (!out.close())
        out.fail(ExitCannotWrite, "cannot write the TIFF");
    if (std::any_of(exif.begin(), exif.end(), [](const TiffExif& e) { return !e.empty(); })
        && !appendTiffExif(job.output.fd(), exif))
        fail(ExitCannotWrite, "cannot write the TIFF's EXIF data");
}
