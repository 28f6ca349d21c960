// SPDX-License-Identifier: GPL-3.0-or-later
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "palette.h"
#include "resampler.h"
#include "rowsource.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Values of the info header's compression field; any other value reaching readHeader is refused.
enum Compression : uint32_t { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3, BiAlphaBitfields = 6 };

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p)
{
    // p[3] becomes unsigned before its shift so a top byte of 0x80 or more doesn't land in an
    // int's sign bit.
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v)
{
    // Little-endian stores; put16 keeps only the low 16 bits, which put32 relies on when it passes
    // v whole.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

/// One colour channel of a packed 16- or 32-bit pixel.
struct Channel
{
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    // shift counts the mask's trailing zero bits and max is the mask shifted down: 0x03E0 gives
    // shift 5 and max 31; a zero mask leaves max 0, so decode and encode both give 0.
    explicit Channel(uint32_t m = 0) : mask(m)
    {
        if (!m)
            return;
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        max = m;
    }
    // Scales the raw field to 0–255, truncating: a 5-bit 16 gives 16*255/31 = 131, and 31 gives
    // 255.
    uint8_t decode(uint32_t pixel) const { return max ? uint8_t(((pixel & mask) >> shift) * 255u / max) : 0; }
    // Rounds to the nearest raw value, then shifts into place and masks: 131 gives
    // (131*31+127)/255 = 16, undoing the decode example.
    uint32_t encode(uint8_t value) const { return max ? ((value * max + 127) / 255) << shift & mask : 0; }
};

/// What the BMP headers say, and where its pixels lie.
struct Header
{
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    int bitCount = 0;
    uint32_t compression = BiRgb;
    uint32_t dataOffset = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::vector<Rgba> palette;
    Channel red, green, blue, alpha;
    bool masked = false; ///< 16/32-bit pixels given by explicit channel masks

    bool indexed() const { return bitCount <= 8; }
    // Rows are padded to whole 32-bit words: width 3 at 24 bits is 72 bits, rounded up to 96, so
    // 12 bytes.
    size_t stride() const { return (size_t(width) * bitCount + 31) / 32 * 4; }
};

/// Reads the input file at offsets: bottom-up rows are read back to front.
class Reader
{
public:
    explicit Reader(int fd) : m_fd(fd)
    {
        struct stat st;
        // A failed fstat leaves the size 0, so every later read is refused as truncated.
        m_size = fstat(fd, &st) == 0 ? st.st_size : 0;
    }
    off_t size() const { return m_size; }
    void read(void* data, size_t length, off_t at) const
    {
        // The range is checked against the size taken at construction before pread; a short pread
        // fails with the errno text.
        if (at < 0 || at + off_t(length) > m_size)
            fail(ExitBadInput, "the BMP file is truncated");
        if (pread(m_fd, data, length, at) != ssize_t(length))
            fail(ExitBadInput, std::string("cannot read the file: ") + std::strerror(errno));
    }

private:
    int m_fd;
    off_t m_size = 0;
};

Header readHeader(const Reader& reader)
{
    // Room for the 14-byte file header, an info header of up to 124 bytes and 16 bytes of masks;
    // bytes not read stay zero.
    uint8_t head[14 + 124 + 16] = {};
    const size_t available = size_t(std::min<off_t>(reader.size(), sizeof head));
    reader.read(head, available, 0);
    // 26 bytes: the file header plus the smallest, 12-byte core header.
    if (available < 26)
        fail(ExitBadInput, "the BMP file is truncated");
    Header h;
    h.dataOffset = get32(head + 10);
    const uint8_t* info = head + 14;
    const uint32_t infoSize = get32(info);
    // An info header of up to 124 bytes must be wholly present; a longer one is read only as far
    // as the buffer reaches.
    if (14 + infoSize > available && infoSize <= 124)
        fail(ExitBadInput, "the BMP file is truncated");
    int64_t height = 0;
    int paletteEntry = 4;
    // The 12-byte core header has unsigned 16-bit sizes and 3-byte palette entries; the others
    // have signed 32-bit sizes, a negative height meaning top-down rows.
    if (infoSize == 12) {
        h.width = get16(info + 4);
        height = get16(info + 6);
        h.bitCount = get16(info + 10);
        paletteEntry = 3;
    } else {
        h.width = int32_t(get32(info + 4));
        height = int32_t(get32(info + 8));
        h.bitCount = get16(info + 14);
        // Compression and resolution are read only when the header is long enough to hold them.
        h.compression = infoSize >= 20 ? get32(info + 16) : BiRgb;
        h.xPelsPerMeter = infoSize >= 32 ? int32_t(get32(info + 24)) : 0;
        h.yPelsPerMeter = infoSize >= 32 ? int32_t(get32(info + 28)) : 0;
    }
    const bool os2 = infoSize == 16 || infoSize == 64;
    if (os2 && h.compression > BiRle4)
        fail(ExitUnsupported, "this kind of OS/2 BMP is not supported");
    // Height is held as int64 so negating the smallest int32 can't overflow; it is narrowed to int
    // only after the pixel limit check.
    h.bottomUp = height > 0;
    height = height < 0 ? -height : height;
    if (h.width <= 0 || height <= 0)
        fail(ExitBadInput, "the BMP header gives no pixels");
    checkPixelLimit(h.width, height, "image");
    h.height = int(height);

    // The stored colour count is used only when the header holds one; 0 later means the full
    // 2^bits.
    uint32_t colourCount = infoSize >= 36 && !os2 ? get32(info + 32) : 0;
    switch (h.bitCount) {
    case 1:
    case 2:
    case 4:
    case 8: break;
    case 16:
    case 24:
    case 32: colourCount = 0; break;
    default: fail(ExitUnsupported, "BMPs with " + std::to_string(h.bitCount) + " bits per pixel are not supported");
    }
    // RLE8 only with 8 bits, RLE4 only with 4, bit fields only at 16 or 32 bits: RLE8 declared on
    // a 4-bit image is refused.
    const bool rle = (h.compression == BiRle8 && h.bitCount == 8) || (h.compression == BiRle4 && h.bitCount == 4);
    const bool fields = h.compression == BiBitfields || h.compression == BiAlphaBitfields;
    if (!(h.compression == BiRgb || rle || (fields && (h.bitCount == 16 || h.bitCount == 32))))
        fail(ExitUnsupported, "this kind of BMP compression is not supported");
    if (!h.bottomUp && rle)
        fail(ExitBadInput, "the BMP header is invalid (a top-down compressed image)");

    size_t paletteAt = 14 + infoSize;
    if (h.bitCount == 16 || h.bitCount == 32) {
        uint32_t masks[4] = {};
        if (fields) {
            // Masks sit in the larger headers, or just after a 40-byte one.
            const size_t at = infoSize >= 52 ? 14 + 40 : 14 + infoSize;
            // A fourth, alpha mask is read when the header is at least 56 bytes or the compression
            // says alpha bit fields.
            const int count = infoSize >= 56 || h.compression == BiAlphaBitfields ? 4 : 3;
            uint8_t bytes[16] = {};
            // Masks come from the file, so a file too short for them fails here.
            reader.read(bytes, size_t(count) * 4, off_t(at));
            for (int i = 0; i < count; ++i)
                masks[i] = get32(bytes + 4 * i);
            if (infoSize == 40)
                paletteAt += size_t(count) * 4;
            h.masked = true;
        } else if (h.bitCount == 16) {
            // Without bit fields the masks are 5-5-5 for 16 bits and 8-8-8 for 32; no alpha mask
            // is set, so the fourth byte of a 32-bit pixel is ignored.
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        }
        h.red = Channel(masks[0]), h.green = Channel(masks[1]), h.blue = Channel(masks[2]), h.alpha = Channel(masks[3]);
    }
    if (h.indexed()) {
        const uint32_t most = 1u << h.bitCount;
        // A count of 0 or above 2^bits becomes 2^bits: an 8-bit file claiming 300 colours gets
        // 256.
        if (colourCount == 0 || colourCount > most)
            colourCount = most;
        std::vector<uint8_t> bytes(size_t(colourCount) * paletteEntry);
        reader.read(bytes.data(), bytes.size(), off_t(paletteAt));
        for (uint32_t i = 0; i < colourCount; ++i) {
            const uint8_t* e = &bytes[size_t(i) * paletteEntry];
            // Entries are stored blue, green, red (a reserved fourth byte in 4-byte entries);
            // every palette colour is made opaque.
            h.palette.push_back(Rgba{e[2], e[1], e[0], 255});
        }
    }
    return h;
}

/// Decodes RLE4/RLE8 data into one index per pixel, rows top first.
std::vector<uint8_t> decodeRle(const Header& h, const Reader& reader)
{
    // Everything from the data offset to the end of the file is read at once, since the RLE
    // stream's length isn't known in advance.
    const off_t available = reader.size() - off_t(h.dataOffset);
    if (available <= 0)
        fail(ExitBadInput, "the BMP file is truncated");
    std::vector<uint8_t> data(static_cast<size_t>(available));
    reader.read(data.data(), data.size(), h.dataOffset);
    // One byte per pixel, all index 0: pixels skipped by a delta or an early end stay index 0, and
    // the buffer is width×height bytes however short the file.
    std::vector<uint8_t> image(size_t(h.width) * h.height, 0);
    const bool four = h.compression == BiRle4;
    size_t at = 0;
    int x = 0, row = 0; // row counts from the bottom, as RLE does
    // Pixels beyond the row or the image are dropped but x still advances, so an overlong run
    // loses only its tail.
    auto put = [&](uint8_t index) {
        if (x < h.width && row < h.height)
            image[size_t(h.height - 1 - row) * h.width + x] = index;
        ++x;
    };
    // Decoding also stops once the rows run out, with or without an end-of-bitmap escape.
    while (row < h.height) {
        if (at + 2 > data.size())
            fail(ExitBadInput, "the BMP file is truncated");
        const uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // An encoded run repeats value count times; RLE4 alternates its high and low nibble,
            // so 05 AB gives A B A B A.
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (at + 2 > data.size())
                fail(ExitBadInput, "the BMP file is truncated");
            x += data[at];
            // A delta moves right and up and may push row past the height, which ends the loop.
            row += data[at + 1];
            at += 2;
        } else {
            // An absolute run of value pixels: RLE4 packs two per byte, so 5 pixels take 3 bytes
            // and skip 4; RLE8 with 3 pixels also skips 4.
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > data.size())
                fail(ExitBadInput, "the BMP file is truncated");
            for (int i = 0; i < value; ++i)
                put(four ? ((i & 1) ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i]);
            at += (bytes + 1) & ~size_t(1); // runs are padded to 16 bits
        }
    }
    return image;
}

/// Turns one stored row into RGBA (palette images) or RGB/RGBA samples.
void unpackRow(const Header& h, const uint8_t* in, uint8_t* out)
{
    // Four channels for palettes and for masks with alpha, else three, the same rule as bmpLayout.
    const int channels = h.indexed() || h.alpha.mask ? 4 : 3;
    for (int x = 0; x < h.width; ++x, out += channels) {
        if (h.indexed()) {
            const int bits = h.bitCount;
            const int bit = x * bits;
            // Indices are packed most significant bit first: at 4 bits pixel 1 starts at bit 4,
            // shift 8−4−4 = 0, the low nibble; at 1 bit pixel 0 shifts by 7.
            const int index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
            // An index past the palette gives a default-constructed Rgba instead of reading out of
            // range.
            const Rgba c = size_t(index) < h.palette.size() ? h.palette[index] : Rgba{};
            std::memcpy(out, &c, 4);
        } else if (h.bitCount == 24) {
            // Stored blue, green, red; written out as red, green, blue.
            out[0] = in[3 * x + 2], out[1] = in[3 * x + 1], out[2] = in[3 * x];
        } else {
            const uint32_t pixel = h.bitCount == 16 ? get16(in + 2 * x) : get32(in + 4 * x);
            out[0] = h.red.decode(pixel), out[1] = h.green.decode(pixel), out[2] = h.blue.decode(pixel);
            if (channels == 4)
                out[3] = h.alpha.decode(pixel);
        }
    }
}

/// Writes the output BMP: the same kind as the source, rows placed bottom-up by offset.
class Writer
{
public:
    Writer(const Header& source, const Size& size, AtomicOutput& output) : m_h(source), m_output(output)
    {
        // Only the size changes; bit count, palette, masks and resolution are carried over from
        // the source.
        m_h.width = size.width;
        m_h.height = size.height;
        // Bit fields always travel in a V4 header, which every reader takes with an alpha mask.
        m_v4 = source.masked;
        // Output is bit fields or uncompressed only, so an RLE source is written uncompressed at
        // its 4 or 8 bits.
        m_h.compression = m_v4 ? BiBitfields : BiRgb;
        const uint32_t infoSize = m_v4 ? 108 : 40;
        const uint32_t paletteBytes = uint32_t(m_h.palette.size()) * 4;
        m_dataOffset = 14 + infoSize + paletteBytes;
        const uint64_t imageBytes = uint64_t(m_h.stride()) * m_h.height;
        // The file and image size fields are 32 bits, so output past 4 GB is refused before
        // anything is written.
        if (m_dataOffset + imageBytes > 0xFFFFFFFFu)
            fail(ExitTooLarge, "the BMP would be over 4 GB");

        // The header buffer starts zeroed, so fields never set, such as reserved and important
        // colours, stay 0.
        std::vector<uint8_t> head(m_dataOffset, 0);
        head[0] = 'B', head[1] = 'M';
        put32(&head[2], uint32_t(m_dataOffset + imageBytes));
        put32(&head[10], m_dataOffset);
        uint8_t* info = &head[14];
        put32(info, infoSize);
        put32(info + 4, uint32_t(m_h.width));
        // The height is written positive, making the output bottom-up to match writeRow's offsets.
        put32(info + 8, uint32_t(m_h.height));
        put16(info + 12, 1);
        put16(info + 14, uint32_t(m_h.bitCount));
        put32(info + 16, m_h.compression);
        put32(info + 20, uint32_t(imageBytes));
        put32(info + 24, uint32_t(m_h.xPelsPerMeter));
        put32(info + 28, uint32_t(m_h.yPelsPerMeter));
        put32(info + 32, uint32_t(m_h.palette.size()));
        if (m_v4) {
            put32(info + 40, m_h.red.mask);
            put32(info + 44, m_h.green.mask);
            put32(info + 48, m_h.blue.mask);
            put32(info + 52, m_h.alpha.mask);
            std::memcpy(info + 56, "BGRs", 4); // LCS_sRGB
        }
        for (size_t i = 0; i < m_h.palette.size(); ++i) {
            uint8_t* e = &head[14 + infoSize + 4 * i];
            e[0] = m_h.palette[i].b, e[1] = m_h.palette[i].g, e[2] = m_h.palette[i].r;
        }
        // Header and palette go first at offset 0; each row is then placed by its own offset.
        writeAt(head.data(), head.size(), 0);
        m_row.resize(m_h.stride());
        if (m_h.indexed())
            m_mapper = std::make_unique<PaletteMapper>(m_h.palette);
    }

    void writeRow(const uint8_t* pixels)
    {
        // Cleared for every row because indexed pixels are OR'd into place and the padding must be
        // zero.
        std::fill(m_row.begin(), m_row.end(), 0);
        // Incoming rows have the channel count of bmpLayout(source), the layout the resampler was
        // given.
        const int channels = m_h.indexed() || m_h.alpha.mask ? 4 : 3;
        for (int x = 0; x < m_h.width; ++x, pixels += channels) {
            if (m_h.indexed()) {
                const int bits = m_h.bitCount;
                const int bit = x * bits;
                // The mapper picks the palette index for the pixel's colour with alpha forced to
                // 255, packed most significant bit first as in unpackRow.
                const int index = m_mapper->nearest(Rgba{pixels[0], pixels[1], pixels[2], 255});
                m_row[bit / 8] |= uint8_t(index << (8 - bits - bit % 8));
            } else if (m_h.bitCount == 24) {
                m_row[3 * x] = pixels[2], m_row[3 * x + 1] = pixels[1], m_row[3 * x + 2] = pixels[0];
            } else {
                uint32_t pixel = m_h.red.encode(pixels[0]) | m_h.green.encode(pixels[1]) | m_h.blue.encode(pixels[2]);
                if (channels == 4)
                    pixel |= m_h.alpha.encode(pixels[3]);
                if (m_h.bitCount == 16)
                    put16(&m_row[2 * x], pixel);
                else
                    put32(&m_row[4 * x], pixel);
            }
        }
        // Rows arrive top first and are stored bottom-up: with height 100 the first row goes to
        // the last stored row's offset and row 99 goes to the data offset.
        writeAt(m_row.data(), m_row.size(), off_t(m_dataOffset + uint64_t(m_h.height - 1 - m_y) * m_h.stride()));
        ++m_y;
    }

private:
    void writeAt(const void* data, size_t size, off_t at)
    {
        if (pwrite(m_output.fd(), data, size, at) != ssize_t(size))
            fail(ExitCannotWrite, std::string("cannot write the output: ") + std::strerror(errno));
    }

    Header m_h;
    AtomicOutput& m_output;
    bool m_v4 = false;
    uint32_t m_dataOffset = 0;
    int m_y = 0;
    std::vector<uint8_t> m_row;
    std::unique_ptr<PaletteMapper> m_mapper;
};

/// Refuses a BMP whose rows (uncompressed) end past the end of the file, before any is read.
void checkBmpLength(const Header& h, const Reader& reader)
{
    // For uncompressed data the last stored row's start plus its used bytes, not its padding, must
    // fit: width 3 at 24 bits, height 2, offset 54 needs 54+12+9 = 75 bytes. RLE is checked while
    // it is decoded.
    const bool rle = h.compression == BiRle4 || h.compression == BiRle8;
    if (!rle
        && off_t(h.dataOffset + h.stride() * (h.height - 1) + (size_t(h.width) * h.bitCount + 7) / 8) > reader.size())
        fail(ExitBadInput, "the BMP file is truncated");
}

/// The rows the BMP reader hands out: RGB, RGBA for palettes and for bit fields with alpha.
RowLayout bmpLayout(const Header& h)
{
    RowLayout layout;
    layout.width = h.width;
    layout.height = h.height;
    layout.channels = h.indexed() || h.alpha.mask ? 4 : 3;
    // Palette rows have four channels but alpha stays false, since palette colours are opaque.
    layout.alpha = h.alpha.mask != 0;
    return layout;
}

/// Reads every row, top to bottom, in bmpLayout(), and hands each to `push`.
void readBmpRows(const Header& h, const Reader& reader, const std::function<void(const uint8_t*)>& push)
{
    // The same buffer serves every row, so push must use it before returning.
    std::vector<uint8_t> pixels(bmpLayout(h).rowBytes());
    if (h.compression == BiRle4 || h.compression == BiRle8) {
        // RLE is decoded in full first, then each row is unpacked as one index per byte through a
        // copy of the header set to 8 bits.
        const std::vector<uint8_t> indices = decodeRle(h, reader);
        Header eight = h;
        eight.bitCount = 8;
        for (int y = 0; y < h.height; ++y) {
            unpackRow(eight, &indices[size_t(y) * h.width], pixels.data());
            push(pixels.data());
        }
    } else {
        std::vector<uint8_t> stored(h.stride());
        // Only a row's used bytes are read, not its padding, matching the bound checkBmpLength
        // checks.
        const size_t used = (size_t(h.width) * h.bitCount + 7) / 8;
        for (int y = 0; y < h.height; ++y) {
            // y counts from the top; bottom-up files store the top row last.
            const int fileRow = h.bottomUp ? h.height - 1 - y : y;
            reader.read(stored.data(), used, off_t(h.dataOffset + uint64_t(fileRow) * h.stride()));
            unpackRow(h, stored.data(), pixels.data());
            push(pixels.data());
        }
    }
}

/// A BMP read for another format: no metadata, no orientation.
class BmpSource : public RowSource
{
public:
    // m_reader is declared before m_h, so it is built first and readHeader can use it in the
    // initializer list.
    explicit BmpSource(Job& job) : m_reader(fileno(job.input)), m_h(readHeader(m_reader)) { }

    Size size() const override { return Size{m_h.width, m_h.height}; }
    CarriedMetadata metadata() override { return {}; }
    SourceRows start(const Size&) override
    {
        // The requested size is ignored; the length check runs here, before any row is read.
        checkBmpLength(m_h, m_reader);
        return SourceRows{bmpLayout(m_h)};
    }
    void readRows(const RowSink& sink) override
    {
        readBmpRows(m_h, m_reader, [&](const uint8_t* row) { sink(row); });
    }

private:
    const Reader m_reader;
    const Header m_h;
};

} // namespace

std::unique_ptr<RowSource> openBmpSource(Job& job)
{
    return std::make_unique<BmpSource>(job);
}

void convertBmp(Job& job)
{
    const Reader reader(fileno(job.input));
    const Header h = readHeader(reader);
    const Size target = job.targetSize(h.width, h.height);
    // The length check comes before the Writer, so a truncated input fails before the output
    // header is written.
    checkBmpLength(h, reader);
    Writer writer(h, target, job.output);
    // The resampler scales source rows to the target size and hands each finished row to the
    // writer in order.
    Resampler resampler(bmpLayout(h), target.width, target.height,
                        [&](const void* row) { writer.writeRow(static_cast<const uint8_t*>(row)); });
    readBmpRows(h, reader, [&](const uint8_t* row) { resampler.push(row); });
}
