// SPDX-License-Identifier: GPL-3.0-or-later
#include "exif.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "palette.h"
#include "resampler.h"
#include "rowpipe.h"
#include "rowsource.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <png.h>
#include <zlib.h>

namespace {

struct ErrorText
{
    char message[200] = "";
};

extern "C" void onPngError(png_structp png, png_const_charp message)
{
    auto* text = static_cast<ErrorText*>(png_get_error_ptr(png));
    std::snprintf(text->message, sizeof text->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void onPngWarning(png_structp, png_const_charp)
{ }

/// libpng's own buffers hold a row or a chunk. A chunk declares its own length,
/// and libpng only warns about one over its limit before allocating it, so a few
/// bytes could claim gigabytes for a text chunk the file does not hold. Refused
/// here, libpng skips that chunk; no row comes near this.
constexpr png_alloc_size_t kMaxLibpngBuffer = png_alloc_size_t(64) << 20;

extern "C" png_voidp cappedMalloc(png_structp, png_alloc_size_t size)
{
    return size > kMaxLibpngBuffer ? nullptr : std::malloc(size);
}

extern "C" void plainFree(png_structp, png_voidp pointer)
{
    std::free(pointer);
}

/// Runs libpng calls; false when libpng reported an error during them.
template<typename F> bool attempt(png_structp png, F&& call)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    call();
    return true;
}

/// The reading and writing libpng objects, destroyed however the conversion ends.
struct Codecs
{
    ErrorText inError;
    ErrorText outError;
    png_structp in = nullptr;
    png_infop inInfo = nullptr;
    png_infop inEnd = nullptr;
    png_structp out = nullptr;
    png_infop outInfo = nullptr;

    Codecs()
    {
        in = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &inError, onPngError, onPngWarning, nullptr, cappedMalloc,
                                      plainFree);
        out = png_create_write_struct(PNG_LIBPNG_VER_STRING, &outError, onPngError, onPngWarning);
        if (!in || !out)
            throw std::bad_alloc();
        inInfo = png_create_info_struct(in);
        inEnd = png_create_info_struct(in);
        outInfo = png_create_info_struct(out);
        if (!inInfo || !inEnd || !outInfo)
            throw std::bad_alloc();
    }
    ~Codecs()
    {
        png_destroy_read_struct(&in, &inInfo, &inEnd);
        png_destroy_write_struct(&out, &outInfo);
    }
    void checkIn(bool ok) const
    {
        if (!ok)
            fail(ExitBadInput, std::string("corrupt PNG data (") + inError.message + ")");
    }
    void checkOut(bool ok) const
    {
        if (!ok)
            fail(ExitCannotWrite, std::string("cannot write the PNG (") + outError.message + ")");
    }
};

/// What the source is and how its rows are read and written.
struct Shape
{
    png_uint_32 width = 0, height = 0;
    int bitDepth = 8;
    int colorType = 0;
    int interlace = 0;
    bool palette = false;
    RowLayout layout; ///< of the rows the resampler works on
    int outBitDepth = 8;
    int outColorType = 0;
};

void copyColourInfo(Codecs& c)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(c.in, c.inInfo, &name, &compression, &profile, &length))
        png_set_iCCP(c.out, c.outInfo, name, compression, profile, length);
    int intent = 0;
    if (png_get_sRGB(c.in, c.inInfo, &intent))
        png_set_sRGB(c.out, c.outInfo, intent);
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(c.in, c.inInfo, &gamma))
        png_set_gAMA_fixed(c.out, c.outInfo, gamma);
    png_fixed_point wx, wy, rx, ry, gx, gy, bx, by;
    if (png_get_cHRM_fixed(c.in, c.inInfo, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by))
        png_set_cHRM_fixed(c.out, c.outInfo, wx, wy, rx, ry, gx, gy, bx, by);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(c.in, c.inInfo, &resX, &resY, &unit))
        png_set_pHYs(c.out, c.outInfo, resX, resY, unit);
}

/// Stripped, only the orientation of the EXIF block stays and no text chunk is copied.
void copyMetadata(Codecs& c, png_infop from, const Size& target, bool strip)
{
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(c.in, from, &exifLength, &exif) && exifLength > 0) {
        std::vector<png_byte> copy =
            strip ? strippedExif(exif, exifLength) : std::vector<png_byte>(exif, exif + exifLength);
        updateExifPixelSize(copy.data(), copy.size(), target.width, target.height);
        if (!copy.empty())
            png_set_eXIf_1(c.out, c.outInfo, png_uint_32(copy.size()), copy.data());
    }
    if (strip)
        return;
    png_textp text = nullptr;
    int count = 0;
    // Text chunks carry the XMP packet ("XML:com.adobe.xmp") among others.
    if (png_get_text(c.in, from, &text, &count) > 0)
        png_set_text(c.out, c.outInfo, text, count);
}

/// The rows' shape; for another format 8-bit grey, grey+alpha, RGB or RGBA, palettes expanded.
Shape readShape(Codecs& c, bool otherFormat)
{
    Shape s;
    png_get_IHDR(c.in, c.inInfo, &s.width, &s.height, &s.bitDepth, &s.colorType, &s.interlace, nullptr, nullptr);
    s.palette = s.colorType == PNG_COLOR_TYPE_PALETTE;
    const bool trns = png_get_valid(c.in, c.inInfo, PNG_INFO_tRNS);
    if (otherFormat) {
        png_set_expand(c.in);
        png_set_scale_16(c.in);
        const bool colour = s.palette || (s.colorType & PNG_COLOR_MASK_COLOR);
        const bool alpha = (s.colorType & PNG_COLOR_MASK_ALPHA) || trns;
        s.palette = false;
        s.layout.channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
        s.layout.alpha = alpha;
    } else if (s.palette) {
        png_set_packing(c.in);
        s.layout.channels = 4;
        s.layout.alpha = trns;
        s.outColorType = PNG_COLOR_TYPE_PALETTE;
        s.outBitDepth = s.bitDepth;
    } else {
        if (s.bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(c.in);
        if (trns)
            png_set_tRNS_to_alpha(c.in);
        if (s.bitDepth == 16)
            png_set_swap(c.in);
        const bool colour = s.colorType & PNG_COLOR_MASK_COLOR;
        const bool alpha = (s.colorType & PNG_COLOR_MASK_ALPHA) || trns;
        s.layout.channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
        s.layout.alpha = alpha;
        s.layout.sixteenBit = s.bitDepth == 16;
        s.outBitDepth = s.bitDepth == 16 ? 16 : 8;
        s.outColorType = (colour ? PNG_COLOR_MASK_COLOR : 0) | (alpha ? PNG_COLOR_MASK_ALPHA : 0);
    }
    s.layout.width = int(s.width);
    s.layout.height = int(s.height);
    return s;
}

/// Palette images are resampled in RGBA and mapped back onto their own palette.
struct PaletteCodec
{
    std::vector<Rgba> colours;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> indices;

    PaletteCodec(Codecs& c, int inWidth, int outWidth)
    {
        png_colorp plte = nullptr;
        int count = 0;
        png_get_PLTE(c.in, c.inInfo, &plte, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_color_16p unused = nullptr;
        png_get_tRNS(c.in, c.inInfo, &alpha, &alphaCount, &unused);
        for (int i = 0; i < count; ++i)
            colours.push_back(Rgba{plte[i].red, plte[i].green, plte[i].blue, uint8_t(i < alphaCount ? alpha[i] : 255)});
        png_set_PLTE(c.out, c.outInfo, plte, count);
        if (alphaCount > 0)
            png_set_tRNS(c.out, c.outInfo, alpha, alphaCount, nullptr);
        rgba.resize(size_t(inWidth) * 4);
        indices.resize(size_t(outWidth));
    }
    const uint8_t* expand(const uint8_t* row, int width)
    {
        for (int x = 0; x < width; ++x) {
            // An index past the palette's end is a damaged file; show it as black.
            const Rgba p = row[x] < colours.size() ? colours[row[x]] : Rgba{};
            std::memcpy(&rgba[size_t(x) * 4], &p, 4);
        }
        return rgba.data();
    }
};

/// Whether the source is a screenshot or drawing rather than a photograph:
/// flat areas and repeated shapes let its own compression shrink it eight
/// times or more, where photographs rarely reach half.
bool looksFlat(FILE* input, const Shape& s)
{
    struct stat st
    {
    };
    if (fstat(fileno(input), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    return double(s.layout.rowBytes()) * s.height >= 8.0 * double(st.st_size);
}

/// Sets up the writer: the header, the palette, colour information and
/// metadata, and the compression; then writes everything before the rows.
void startWriting(Codecs& c, const Job& job, const Shape& s, const Size& target, std::unique_ptr<PaletteCodec>& palette)
{
    c.checkOut(attempt(c.out, [&] {
        png_init_io(c.out, job.output.stream());
        png_set_IHDR(c.out, c.outInfo, target.width, target.height, s.outBitDepth, s.outColorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }));
    c.checkOut(attempt(c.out, [&] {
        if (s.palette)
            palette = std::make_unique<PaletteCodec>(c, int(s.width), target.width);
        copyColourInfo(c);
        copyMetadata(c, c.inInfo, target, job.options.strip);
    }));
    const bool flat = !s.palette && looksFlat(job.input, s);
    c.checkOut(attempt(c.out, [&] {
        png_set_compression_buffer_size(c.out, 1 << 16);
        // Photographs filtered row by row compress best and fastest with
        // run-length matching alone: smaller than zlib's default and several
        // times faster; their rows only ever pick the Average or Paeth filter,
        // so the others are not tried. Palette images repeat patterns, which
        // need LZ77; so do screenshots and drawings, which it makes a third of
        // run-length's size (at a fast level, about as quickly).
        if (flat) {
            png_set_compression_level(c.out, 3);
        } else if (!s.palette) {
            png_set_compression_strategy(c.out, Z_RLE);
            png_set_filter(c.out, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG | PNG_FILTER_PAETH);
        }
        png_write_info(c.out, c.outInfo);
        if (s.outBitDepth == 16)
            png_set_swap(c.out);
        if (s.palette && s.outBitDepth < 8)
            png_set_packing(c.out);
    }));
}

/// Reads every row, top to bottom, and hands each to `push`.
void readPngRows(Codecs& c, const Shape& s, int passes, size_t rowBytes,
                 const std::function<void(const uint8_t*)>& push)
{
    if (passes > 1) {
        // Interlaced rows only come out right after the last pass, so the
        // whole image is held (still within the buffer limit).
        checkBufferSize((long long)rowBytes * s.height);
        std::vector<uint8_t> image(rowBytes * s.height);
        std::vector<png_bytep> rows(s.height);
        for (png_uint_32 y = 0; y < s.height; ++y)
            rows[y] = image.data() + rowBytes * y;
        c.checkIn(attempt(c.in, [&] { png_read_image(c.in, rows.data()); }));
        for (png_uint_32 y = 0; y < s.height; ++y)
            push(rows[y]);
        return;
    }
    std::vector<uint8_t> row(rowBytes);
    for (png_uint_32 y = 0; y < s.height; ++y) {
        c.checkIn(attempt(c.in, [&] { png_read_row(c.in, row.data(), nullptr); }));
        push(row.data());
    }
}

int orientationOf(Codecs& c)
{
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    return png_get_eXIf_1(c.in, c.inInfo, &length, &exif) ? exifOrientation(exif, length) : 0;
}

const char kXmpKey[] = "XML:com.adobe.xmp";

/// The metadata an output in another format carries over.
CarriedMetadata metadataOf(Codecs& c)
{
    CarriedMetadata metadata;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(c.in, c.inInfo, &name, &compression, &profile, &length))
        metadata.icc.assign(profile, profile + length);
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(c.in, c.inInfo, &length, &exif))
        metadata.exif.assign(exif, exif + length);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(c.in, c.inInfo, &text, &count);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(text[i].key, kXmpKey) == 0 && text[i].compression >= PNG_ITXT_COMPRESSION_NONE) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(text[i].text);
            metadata.xmp.assign(bytes, bytes + text[i].itxt_length);
        }
    }
    return metadata;
}

/// A PNG made from rows of another format's source: 8-bit, run-length
/// compressed like shrunk photographs.
class PngEncoder : public RowEncoder
{
public:
    PngEncoder(FILE* stream, const EncodeSpec& spec)
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_error, onPngError, onPngWarning);
        if (!m_png)
            throw std::bad_alloc();
        m_info = png_create_info_struct(m_png);
        if (!m_info)
            throw std::bad_alloc();
        png_set_benign_errors(m_png, 1);
        static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
        check(attempt(m_png, [&] {
            png_init_io(m_png, stream);
            png_set_IHDR(m_png, m_info, png_uint_32(spec.width), png_uint_32(spec.height), 8, types[spec.channels - 1],
                         PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            const CarriedMetadata& m = spec.metadata;
            if (!m.icc.empty())
                png_set_iCCP(m_png, m_info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, m.icc.data(),
                             png_uint_32(m.icc.size()));
            if (!m.exif.empty())
                png_set_eXIf_1(m_png, m_info, png_uint_32(m.exif.size()), const_cast<png_bytep>(m.exif.data()));
            if (!m.xmp.empty()) {
                png_text xmp{};
                xmp.compression = PNG_ITXT_COMPRESSION_NONE;
                xmp.key = const_cast<png_charp>(kXmpKey);
                std::string packet(m.xmp.begin(), m.xmp.end());
                xmp.text = packet.data();
                xmp.itxt_length = packet.size();
                png_set_text(m_png, m_info, &xmp, 1);
            }
            png_set_compression_buffer_size(m_png, 1 << 16);
            png_set_compression_strategy(m_png, Z_RLE);
            png_write_info(m_png, m_info);
        }));
    }
    ~PngEncoder() override { png_destroy_write_struct(&m_png, &m_info); }
    void writeRow(const uint8_t* samples) override
    {
        check(attempt(m_png, [&] { png_write_row(m_png, samples); }));
    }
    void finish() override
    {
        check(attempt(m_png, [&] { png_write_end(m_png, m_info); }));
    }

private:
    void check(bool ok) const
    {
        if (!ok)
            fail(ExitCannotWrite, std::string("cannot write the PNG (") + m_error.message + ")");
    }

    ErrorText m_error;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

/// Reads the header and the rows' shape (see readShape()).
Shape readPngHeader(Codecs& c, const Job& job, bool otherFormat)
{
    // A damaged ancillary chunk (a bad ICC profile, say) is dropped, not fatal.
    png_set_benign_errors(c.in, 1);
    png_set_benign_errors(c.out, 1);
    c.checkIn(attempt(c.in, [&] {
        png_init_io(c.in, job.input);
        png_read_info(c.in, c.inInfo);
    }));
    Shape s;
    c.checkIn(attempt(c.in, [&] { s = readShape(c, otherFormat); }));
    return s;
}

/// Sets libpng up to hand out the rows; how many passes an interlaced image takes, and the bytes of a row.
int startPngRows(Codecs& c, const Shape& s, size_t& rowBytes)
{
    const int passes = png_set_interlace_handling(c.in);
    c.checkIn(attempt(c.in, [&] { png_read_update_info(c.in, c.inInfo); }));
    rowBytes = png_get_rowbytes(c.in, c.inInfo);
    if (rowBytes != (s.palette ? size_t(s.width) : s.layout.rowBytes()))
        fail(ExitInternal, "unexpected PNG row layout");
    return passes;
}

/// A PNG read for another format: 8-bit, palettes expanded; its eXIf orientation stays a tag.
class PngSource : public RowSource
{
public:
    explicit PngSource(Job& job) : m_s(readPngHeader(m_c, job, true)) { }

    Size size() const override { return Size{int(m_s.width), int(m_s.height)}; }
    CarriedMetadata metadata() override { return metadataOf(m_c); }
    SourceRows start(const Size&) override
    {
        m_passes = startPngRows(m_c, m_s, m_rowBytes);
        return SourceRows{m_s.layout};
    }
    void readRows(const RowSink& sink) override
    {
        readPngRows(m_c, m_s, m_passes, m_rowBytes, [&](const uint8_t* row) { sink(row); });
    }

private:
    Codecs m_c;
    Shape m_s;
    int m_passes = 1;
    size_t m_rowBytes = 0;
};

} // namespace

std::unique_ptr<RowEncoder> startPngEncoder(FILE* stream, const EncodeSpec& spec)
{
    return std::make_unique<PngEncoder>(stream, spec);
}

std::unique_ptr<RowSource> openPngSource(Job& job)
{
    return std::make_unique<PngSource>(job);
}

void convertPng(Job& job)
{
    Codecs c;
    const Shape s = readPngHeader(c, job, false);
    const Size target = job.targetSize(s.width, s.height, isQuarterTurn(orientationOf(c)));
    size_t inRowBytes = 0;
    const int passes = startPngRows(c, s, inRowBytes);

    std::unique_ptr<PaletteCodec> palette;
    startWriting(c, job, s, target, palette);
    std::unique_ptr<PaletteMapper> mapper;
    if (palette)
        mapper = std::make_unique<PaletteMapper>(palette->colours);

    auto writeRow = [&](const uint8_t* row) {
        if (palette) {
            mapper->mapRow(row, palette->indices.data(), target.width);
            row = palette->indices.data();
        }
        c.checkOut(attempt(c.out, [&] { png_write_row(c.out, row); }));
    };
    Resampler resampler(s.layout, target.width, target.height,
                        [&](const void* row) { writeRow(static_cast<const uint8_t*>(row)); });
    // Inflating and unfiltering the source takes one core; scaling and
    // writing the result take the other.
    std::unique_ptr<RowPipe> pipe;
    if ((long long)s.width * s.height >= kPipeMinimumPixels)
        pipe = std::make_unique<RowPipe>(s.layout.rowBytes(), [&](const uint8_t* row) { resampler.push(row); });
    auto push = [&](const uint8_t* row) {
        const uint8_t* pixels = palette ? palette->expand(row, int(s.width)) : row;
        if (pipe)
            pipe->push(pixels);
        else
            resampler.push(pixels);
    };

    readPngRows(c, s, passes, inRowBytes, push);
    if (pipe)
        pipe->finish();
    // Text after the image data (often the XMP packet) is read and kept too.
    c.checkIn(attempt(c.in, [&] { png_read_end(c.in, c.inEnd); }));
    c.checkOut(attempt(c.out, [&] {
        png_textp text = nullptr;
        int count = 0;
        if (!job.options.strip && png_get_text(c.in, c.inEnd, &text, &count) > 0)
            png_set_text(c.out, c.outInfo, text, count);
        png_write_end(c.out, c.outInfo);
    }));
}
