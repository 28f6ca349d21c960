// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagefiles.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {

// Gives the fraction of the way along a ramp of n steps, 0 for the first and 1 for the last; with
// n = 5, index 2 gives 0.5. A single-step ramp sits at the middle, 0.5, instead of dividing by
// zero.
double ramp(int i, int n)
{
    return n > 1 ? double(i) / (n - 1) : 0.5;
}

// Stores the low 16 bits of v least significant byte first, the order that BMP and little-endian
// TIFF use.
void put16(QByteArray& b, int at, uint32_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

// Two little-endian halves make a little-endian 32-bit value, so 0x11223344 is stored as 44 33 22
// 11.
void put32(QByteArray& b, int at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Every failure while writing a fixture becomes a std::runtime_error carrying what, so a test
// stops at the first file that cannot be made.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// fopen takes the path in the local 8-bit file name encoding, which QFile::encodeName produces.
// The caller owns the returned FILE and closes it once the codec has finished.
FILE* openForWriting(const QString& path)
{
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    check(f != nullptr, "cannot create a fixture file");
    return f;
}

/// Index of the ramp entry nearest to an 8-bit level.
int rampIndex(int level, int entries)
{
    // Scales 0..255 onto entry indices and rounds to the nearest one: level 128 with 4 entries
    // gives lround(1.506) = 2. The level is taken as 8-bit.
    return int(std::lround(level / 255.0 * (entries - 1)));
}

} // namespace

// Each channel is a different linear function of the x and y ramps, so a transposed, mirrored or
// channel-swapped image differs from the original almost everywhere.
Pixels makeGradient(int width, int height, int channels, bool alpha, int maxValue)
{
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.alpha = alpha;
    p.maxValue = maxValue;
    p.samples.resize(size_t(width) * height * channels);
    // Alpha, when present, takes the last channel and is not counted as a colour.
    const int colours = alpha ? channels - 1 : channels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = ramp(x, width), fy = ramp(y, height);
            double v[4];
            if (colours == 1) {
                // Grey mixes both axes: 0.1 × 255 = 25.5, rounded to 26, at the top left, and 0.95
                // × 255 ≈ 242 at the bottom right.
                v[0] = 0.1 + 0.5 * fx + 0.35 * fy;
            } else {
                // The first colour rises with x, the second with y and the third falls with both,
                // while a fourth (CMYK) rises gently with y; all stay inside 0..1, so nothing
                // clips.
                v[0] = 0.05 + 0.9 * fx;
                v[1] = 0.05 + 0.9 * fy;
                v[2] = 0.9 - 0.4 * fx - 0.4 * fy;
                v[3] = 0.2 + 0.3 * fy;
            }
            // Only v[0]..v[colours-1] are read, so with a single colour the unset entries never
            // matter.
            for (int c = 0; c < colours; ++c)
                p.at(x, y, c) = uint16_t(std::lround(v[c] * maxValue));
            if (alpha) // from fully transparent at the top left to opaque at the bottom right
                p.at(x, y, channels - 1) = uint16_t(std::lround((fx + fy) / 2 * maxValue));
        }
    return p;
}

// Builds a 68-byte TIFF structure. An 8-byte header is followed by IFD0 at offset 8, which holds
// Orientation and the Exif IFD pointer. The Exif IFD then starts at offset 38 and holds
// PixelXDimension and PixelYDimension.
QByteArray makeExif(int orientation, int width, int height, bool littleEndian, bool longSizes)
{
    // IFD0: Orientation, ExifIFD pointer; Exif IFD: PixelXDimension, PixelYDimension.
    QByteArray b(8 + 2 + 2 * 12 + 4 + 2 + 2 * 12 + 4, '\0');
    // Byte order follows the header: little-endian through put16, otherwise most significant byte
    // first.
    auto p16 = [&](int at, uint32_t v) {
        if (littleEndian)
            put16(b, at, v);
        else
            b[at] = char(v >> 8), b[at + 1] = char(v);
    };
    auto p32 = [&](int at, uint32_t v) {
        if (littleEndian)
            put32(b, at, v);
        else
            for (int i = 0; i < 4; ++i)
                b[at + i] = char(v >> (24 - 8 * i));
    };
    // The byte order mark comes first, then the magic number 42 in that same order.
    b.replace(0, 4, littleEndian ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4));
    // IFD0 starts right after the 8-byte header.
    p32(4, 8);
    p16(8, 2);
    // Orientation is tag 0x0112, type 3 (SHORT), count 1. A SHORT value fills the first two bytes
    // of the 4-byte value field, here offset 18.
    p16(10, 0x0112), p16(12, 3), p32(14, 1), p16(18, uint32_t(orientation));
    // 8 header bytes + 2 count bytes + 2 entries × 12 + 4 link bytes = 38, where the Exif IFD
    // begins.
    const int exifIfd = 8 + 2 + 2 * 12 + 4;
    // The Exif IFD pointer is tag 0x8769, type 4 (LONG), and its value is offset 38.
    p16(22, 0x8769), p16(24, 4), p32(26, 1), p32(30, exifIfd);
    // IFD0 links to no further IFD; the Exif IFD's own link at offset 64 stays 0 from the initial
    // fill.
    p32(34, 0);
    p16(exifIfd, 2);
    const int e = exifIfd + 2;
    // PixelXDimension is stored as LONG (type 4) or SHORT (type 3). A SHORT goes into the first
    // two bytes of its field, so a width over 65535 keeps only its low 16 bits.
    p16(e, 0xA002), p16(e + 2, longSizes ? 4 : 3), p32(e + 4, 1);
    longSizes ? p32(e + 8, uint32_t(width)) : p16(e + 8, uint32_t(width));
    // PixelYDimension is laid out the same way, 12 bytes further on.
    p16(e + 12, 0xA003), p16(e + 14, longSizes ? 4 : 3), p32(e + 16, 1);
    longSizes ? p32(e + 20, uint32_t(height)) : p16(e + 20, uint32_t(height));
    return b;
}

// Fills only the identifying header fields: size, CMM, version, device class "mntr", colour space,
// connection space "XYZ ", signature "acsp", illuminant and a zero tag count at 128. Every number
// is big-endian, as ICC requires.
QByteArray makeIccProfile(const char* colourSpace, int size)
{
    QByteArray b(size, '\0');
    auto be32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (24 - 8 * i));
    };
    be32(0, uint32_t(size));
    b.replace(4, 4, "test");
    be32(8, 0x02100000);
    b.replace(12, 4, "mntr");
    // colourSpace must be exactly four characters, since replace puts the whole C string into
    // these four bytes and any other length would shift every later offset.
    b.replace(16, 4, colourSpace);
    b.replace(20, 4, "XYZ ");
    b.replace(36, 4, "acsp");
    be32(68, 0x0000F6D6), be32(72, 0x00010000), be32(76, 0x0000D32D); // D50 illuminant
    be32(128, 0); // no tags
    // The padding after the tag count is non-zero and depends on position (byte i holds i × 7 mod
    // 256), so a profile that is cut or shifted compares unequal.
    for (int i = 132; i < size; ++i)
        b[i] = char(i * 7);
    return b;
}

QByteArray makeXmp()
{
    return QByteArray(
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title>Vellumdrop fixture</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>");
}

// Drives libjpeg's compressor in the order it requires: error manager, create, destination, image
// fields, defaults, overrides, start, markers, scanlines, finish and destroy.
void writeJpeg(const QString& path, const Pixels& pixels, const JpegSpec& spec, const Metadata& meta)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = openForWriting(path);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(pixels.width);
    c.image_height = JDIMENSION(pixels.height);
    c.input_components = pixels.channels;
    // The input colour space tells libjpeg how to read the samples. 1 means grey, 3 means RGB, and
    // any other value means CMYK, so YCCK (5) also takes CMYK samples.
    c.in_color_space = spec.colourSpace == 1 ? JCS_GRAYSCALE : spec.colourSpace == 3 ? JCS_RGB : JCS_CMYK;
    // jpeg_set_defaults reads in_color_space, so it must come after that assignment.
    jpeg_set_defaults(&c);
    // Picks the stored colour space from the spec value: with 3, RGB input is converted to YCbCr,
    // and with 5, CMYK input is converted to YCCK.
    jpeg_set_colorspace(&c, J_COLOR_SPACE(spec.colourSpace));
    // TRUE keeps the scaled quantisation tables within baseline values, 1..255.
    jpeg_set_quality(&c, spec.quality, TRUE);
    // Only the first component gets the spec's factors; the others keep theirs, so hSamp 2 with
    // vSamp 1 halves chroma horizontally only. Grey has a single component and keeps its default.
    if (spec.colourSpace != 1) {
        c.comp_info[0].h_samp_factor = spec.hSamp;
        c.comp_info[0].v_samp_factor = spec.vSamp;
    }
    if (spec.progressive)
        jpeg_simple_progression(&c);
    // Markers can be written only between jpeg_start_compress and the first scanline.
    jpeg_start_compress(&c, TRUE);
    if (!meta.exif.isEmpty()) {
        // APP1 holds the 6-byte "Exif\0\0" identifier followed by the TIFF structure, which
        // Metadata keeps without that identifier.
        const QByteArray app1 = QByteArray("Exif\0\0", 6) + meta.exif;
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.constData()), unsigned(app1.size()));
    }
    if (!meta.xmp.isEmpty()) {
        // The XMP namespace plus its terminating NUL make the 29-byte identifier that precedes the
        // packet in its APP1 marker.
        const QByteArray app1 = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + meta.xmp;
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.constData()), unsigned(app1.size()));
    }
    // jpeg_write_icc_profile splits the profile over as many APP2 markers as its size needs.
    if (!meta.icc.isEmpty())
        jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(meta.icc.constData()), unsigned(meta.icc.size()));
    // Holds one row of 8-bit samples. Each 16-bit Pixels value is cast to JSAMPLE, so the pixels
    // must already be 8-bit.
    std::vector<JSAMPLE> row(size_t(pixels.width) * pixels.channels);
    // next_scanline advances with each jpeg_write_scanlines call and also picks the source row.
    while (c.next_scanline < c.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = JSAMPLE(pixels.samples[size_t(c.next_scanline) * row.size() + i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The file is closed only after jpeg_finish_compress has flushed the last bytes.
    std::fclose(f);
}

// Every chunk is set on the info struct before png_write_info, because that call writes the header
// chunks; the rows then follow in a single png_write_image call.
void writePng(const QString& path, const Pixels& pixels, const PngSpec& spec, const Metadata& meta)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    FILE* f = openForWriting(path);
    // When libpng hits an error, it longjmps back here with a non-zero setjmp result, and check
    // turns that into an exception.
    check(setjmp(png_jmpbuf(png)) == 0, "libpng failed writing a fixture");
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const bool palette = spec.colourType == PNG_COLOR_TYPE_PALETTE;
    // Builds a ramp palette: entry i is grey at i/(size−1) × 255, and its tRNS alpha equals that
    // level, so black is fully transparent and white is opaque.
    if (palette) {
        std::vector<png_color> colours(size_t(spec.paletteSize));
        std::vector<png_byte> alphas(size_t(spec.paletteSize));
        for (int i = 0; i < spec.paletteSize; ++i) {
            const auto level = png_byte(std::lround(ramp(i, spec.paletteSize) * 255));
            colours[size_t(i)] = png_color{level, level, level};
            alphas[size_t(i)] = level;
        }
        png_set_PLTE(png, info, colours.data(), spec.paletteSize);
        if (spec.paletteAlpha)
            png_set_tRNS(png, info, alphas.data(), spec.paletteSize, nullptr);
    }
    // The colour of the top-left pixel becomes the transparent key, so pixels must have at least
    // three channels.
    if (spec.colourKey) {
        png_color_16 key{};
        key.red = pixels.at(0, 0, 0), key.green = pixels.at(0, 0, 1), key.blue = pixels.at(0, 0, 2);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (!meta.icc.isEmpty())
        png_set_iCCP(png, info, "fixture", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(meta.icc.constData()), png_uint_32(meta.icc.size()));
    // eXIf takes the TIFF structure without any "Exif" prefix, which is the form Metadata holds.
    if (!meta.exif.isEmpty())
        png_set_eXIf_1(png, info, png_uint_32(meta.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(meta.exif.constData())));
    // XMP goes into an uncompressed iTXt chunk under the keyword that XMP uses in PNG.
    if (!meta.xmp.isEmpty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("XML:com.adobe.xmp");
        text.text = const_cast<char*>(meta.xmp.constData());
        text.itxt_length = size_t(meta.xmp.size());
        text.lang = const_cast<char*>("");
        text.lang_key = const_cast<char*>("");
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    // With packing, libpng accepts one sample per byte for depths below 8 and packs them into bits
    // itself.
    if (spec.bitDepth < 8)
        png_set_packing(png);

    const bool wide = spec.bitDepth == 16;
    const int samplesPerPixel = palette ? 1 : pixels.channels;
    // A single buffer holds the whole image with rows back to back, so even interlaced output is
    // written in one call.
    std::vector<png_byte> rows(size_t(pixels.width) * samplesPerPixel * (wide ? 2 : 1) * pixels.height);
    std::vector<png_bytep> pointers;
    const size_t rowBytes = rows.size() / pixels.height;
    for (int y = 0; y < pixels.height; ++y) {
        png_bytep row = rows.data() + rowBytes * y;
        pointers.push_back(row);
        for (int x = 0; x < pixels.width; ++x)
            for (int c = 0; c < samplesPerPixel; ++c) {
                const size_t i = size_t(x) * samplesPerPixel + c;
                if (palette) {
                    // Palette images take channel 0 as the grey level and store the index of the
                    // nearest ramp entry.
                    row[i] = png_byte(rampIndex(pixels.at(x, y, 0), spec.paletteSize));
                } else if (wide) {
                    // 16-bit PNG samples are big-endian, so 0x1234 is stored as 12 34.
                    row[2 * i] = png_byte(pixels.at(x, y, c) >> 8);
                    row[2 * i + 1] = png_byte(pixels.at(x, y, c));
                } else if (spec.bitDepth < 8) {
                    // Scales down to 1, 2 or 4 bits: level 200 at 4 bits is lround(200/255 × 15) =
                    // lround(11.76) = 12.
                    const int levels = (1 << spec.bitDepth) - 1;
                    row[i] = png_byte(std::lround(pixels.at(x, y, c) / 255.0 * levels));
                } else {
                    row[i] = png_byte(pixels.at(x, y, c));
                }
            }
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    // Frees both structs before closing the file that libpng wrote through.
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Entry i is 0xRRGGBB with all three bytes equal to round(i/(size−1) × 255), so size 2 gives
// 0x000000 and 0xFFFFFF.
std::vector<uint32_t> greyPalette(int size)
{
    std::vector<uint32_t> palette;
    for (int i = 0; i < size; ++i) {
        const auto level = uint32_t(std::lround(ramp(i, size) * 255));
        palette.push_back(level << 16 | level << 8 | level);
    }
    return palette;
}

// Indices are row-major and cover the whole pixel grid; rampIndex uses the same level count as a
// greyPalette of that size.
GifFrame greyFrame(const Pixels& pixels, int levels)
{
    GifFrame frame;
    frame.width = pixels.width;
    frame.height = pixels.height;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            frame.indices.push_back(uint8_t(rampIndex(pixels.at(x, y, 0), levels)));
    return frame;
}

// Writes in file order: the screen descriptor with the global palette, the optional loop
// extension, then for each frame its graphics control extension, image descriptor and rows.
void writeGif(const QString& path, const GifSpec& spec)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    check(gif != nullptr, "cannot create a GIF fixture");
    std::vector<GifColorType> colours;
    for (uint32_t c : spec.palette)
        colours.push_back(GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)});
    ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
    // Marks the file as GIF89a, the version that defines the extension blocks written below.
    EGifSetGifVersion(gif, true);
    check(EGifPutScreenDesc(gif, spec.width, spec.height, 8, 0, map) == GIF_OK, "GIF screen");
    if (spec.loops >= 0) {
        const GifByteType id[] = "NETSCAPE2.0";
        // The NETSCAPE2.0 data is sub-block id 1 followed by the loop count as a little-endian
        // 16-bit value, where 0 means repeat forever; loops of −1 writes no extension at all.
        const GifByteType data[3] = {1, GifByteType(spec.loops & 0xFF), GifByteType(spec.loops >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, id);
        EGifPutExtensionBlock(gif, 3, data);
        EGifPutExtensionTrailer(gif);
    }
    for (const GifFrame& f : spec.frames) {
        // delayCs is in hundredths of a second, and a transparent index of −1 means none.
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.DelayTime = f.delayCs;
        gcb.TransparentColor = f.transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, spec.interlaced, nullptr) == GIF_OK, "GIF desc");
        std::vector<int> order;
        if (spec.interlaced) {
            // These are the four GIF interlace passes: every 8th row from 0, every 8th from 4,
            // every 4th from 2 and every 2nd from 1. A 10-row frame is therefore written as rows
            // 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
            for (int start : {0, 4, 2, 1})
                for (int y = start; y < f.height; y += (start == 0 ? 8 : start * 2))
                    order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                order.push_back(y);
        }
        // Rows are handed over in pass order, each taken from the row-major indices.
        for (int y : order)
            EGifPutLine(gif, const_cast<GifPixelType*>(&f.indices[size_t(y) * f.width]), f.width);
    }
    GifFreeMapObject(map);
    check(EGifCloseFile(gif, &error) == GIF_OK, "GIF close");
}

// Builds the pixel data first, because the header records its size, then writes the file header,
// info header and palette in front of it in one go.
void writeBmp(const QString& path, const Pixels& pixels, const BmpSpec& spec)
{
    const int w = pixels.width, h = pixels.height;
    const bool indexed = spec.bitCount <= 8;
    // Indexed kinds carry a full palette of 2^bitCount grey entries; 16, 24 and 32 bits carry
    // none.
    const int paletteSize = indexed ? 1 << spec.bitCount : 0;
    // The info header is 12 bytes for the core form, 108 with colour masks and 40 otherwise. Core
    // palette entries take 3 bytes, all others 4.
    const int infoSize = spec.coreHeader ? 12 : (spec.bitfields ? 108 : 40);
    const int entry = spec.coreHeader ? 3 : 4;
    // Each row is padded to a multiple of 4 bytes: width 5 at 24 bits is 120 bits, so (120 + 31) /
    // 32 × 4 = 16 bytes, one of them padding.
    const int stride = (w * spec.bitCount + 31) / 32 * 4;

    QByteArray data;
    for (int row = 0; row < h; ++row) {
        // Rows are stored bottom-up by default, so the first stored row is the image's last.
        const int y = spec.topDown ? row : h - 1 - row;
        QByteArray line(stride, '\0');
        std::vector<uint8_t> indices;
        for (int x = 0; x < w; ++x) {
            // Three channels are always read, so pixels must be at least RGB; alpha comes from
            // channel 3 only when present.
            const int r = pixels.at(x, y, 0), g = pixels.at(x, y, 1), b = pixels.at(x, y, 2);
            const int a = pixels.alpha ? pixels.at(x, y, 3) : 255;
            if (indexed) {
                // Indexed pixels map the red level onto the grey ramp and pack the index most
                // significant bits first. At 4 bits, x = 0 takes the high nibble (shift 4) and x =
                // 1 the low one (shift 0).
                const int index = rampIndex(r, paletteSize);
                indices.push_back(uint8_t(index));
                const int bit = x * spec.bitCount;
                line[bit / 8] = char(uint8_t(line[bit / 8]) | index << (8 - spec.bitCount - bit % 8));
            } else if (spec.bitCount == 24) {
                line[3 * x] = char(b), line[3 * x + 1] = char(g), line[3 * x + 2] = char(r);
            } else if (spec.bitCount == 16) {
                // Uses 5-6-5 with masks and 5-5-5 without, rounding each channel to its width:
                // (255 × 31 + 127) / 255 = 31 and (128 × 31 + 127) / 255 = 16.
                const uint32_t v = spec.bitfields
                    ? uint32_t((r * 31 + 127) / 255 << 11 | (g * 63 + 127) / 255 << 5 | (b * 31 + 127) / 255)
                    : uint32_t((r * 31 + 127) / 255 << 10 | (g * 31 + 127) / 255 << 5 | (b * 31 + 127) / 255);
                put16(line, 2 * x, v);
            } else {
                // Bytes go B, G, R, then alpha in the top byte, which stays 0 unless masks declare
                // it.
                put32(line, 4 * x,
                      uint32_t(spec.bitfields ? a : 0) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
            }
        }
        // Without RLE the padded row is used as is; with RLE the packed row is discarded and only
        // the indices count.
        if (!spec.rle8) {
            data += line;
            continue;
        }
        for (int x = 0; x < w;) { // runs of equal indices, at most 255 long
            int run = 1;
            while (x + run < w && run < 255 && indices[size_t(x + run)] == indices[size_t(x)])
                ++run;
            // In encoded mode each run is a count byte followed by the index it repeats.
            data += char(run);
            data += char(indices[size_t(x)]);
            x += run;
        }
        // 0, 0 ends each line, and after the last row 0, 1 ends the bitmap.
        data += QByteArray("\0\0", 2);
    }
    if (spec.rle8)
        data += QByteArray("\0\1", 2);

    // Pixel data starts right after both headers and the palette: 14 + 40 + 256 × 4 = 1078 for a
    // plain 8-bit file.
    const int offset = 14 + infoSize + paletteSize * entry;
    QByteArray head(offset, '\0');
    head[0] = 'B', head[1] = 'M';
    put32(head, 2, uint32_t(offset + data.size()));
    put32(head, 10, uint32_t(offset));
    put32(head, 14, uint32_t(infoSize));
    if (spec.coreHeader) {
        put16(head, 18, uint32_t(w)), put16(head, 20, uint32_t(h)), put16(head, 22, 1),
            put16(head, 24, uint32_t(spec.bitCount));
    } else {
        put32(head, 18, uint32_t(w));
        // In the 40-byte and larger headers, a negative height marks a top-down image.
        put32(head, 22, uint32_t(spec.topDown ? -h : h));
        put16(head, 26, 1);
        put16(head, 28, uint32_t(spec.bitCount));
        // Compression 1 is RLE8, 3 is bit fields and 0 is none.
        put32(head, 30, spec.rle8 ? 1 : spec.bitfields ? 3 : 0);
        put32(head, 34, uint32_t(data.size()));
        // These are the horizontal and vertical resolution in pixels per metre, followed by the
        // palette colour count.
        put32(head, 38, 2835), put32(head, 42, 2835);
        put32(head, 46, uint32_t(paletteSize));
        // The red, green, blue and alpha masks follow the 40 base bytes, then the colour space
        // type.
        if (spec.bitfields) {
            const bool sixteen = spec.bitCount == 16;
            put32(head, 54, sixteen ? 0xF800 : 0x00FF0000);
            put32(head, 58, sixteen ? 0x07E0 : 0x0000FF00);
            put32(head, 62, sixteen ? 0x001F : 0x000000FF);
            put32(head, 66, sixteen ? 0 : 0xFF000000);
            head.replace(70, 4, "BGRs");
        }
    }
    // Writes the grey palette in B, G, R order; the fourth byte of 4-byte entries stays 0.
    for (int i = 0; i < paletteSize; ++i) {
        const auto level = char(std::lround(ramp(i, paletteSize) * 255));
        for (int c = 0; c < 3; ++c)
            head[14 + infoSize + i * entry + c] = level;
    }
    writeFile(path, head + data);
}

namespace {

// Without metadata, the encoder's bytes are returned unchanged. Otherwise libwebp's mux rebuilds
// the file so that ICC, EXIF and XMP chunks sit beside the image, with copy flag 1 making the mux
// keep its own copies. The assembled bytes are copied into a QByteArray before being cleared.
QByteArray withMetadata(const uint8_t* bytes, size_t size, const Metadata& meta)
{
    if (meta.exif.isEmpty() && meta.icc.isEmpty() && meta.xmp.isEmpty())
        return QByteArray(reinterpret_cast<const char*>(bytes), int(size));
    WebPMux* mux = WebPMuxNew();
    const WebPData image{bytes, size};
    WebPMuxSetImage(mux, &image, 1);
    auto set = [&](const char* fourcc, const QByteArray& b) {
        if (b.isEmpty())
            return;
        const WebPData chunk{reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
        WebPMuxSetChunk(mux, fourcc, &chunk, 1);
    };
    set("ICCP", meta.icc);
    set("EXIF", meta.exif);
    set("XMP ", meta.xmp);
    WebPData out;
    WebPDataInit(&out);
    check(WebPMuxAssemble(mux, &out) == WEBP_MUX_OK, "WebP mux");
    QByteArray result(reinterpret_cast<const char*>(out.bytes), int(out.size));
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return result;
}

// Narrows every sample to its low 8 bits, so only 8-bit pixels pass through unchanged.
std::vector<uint8_t> toBytes(const Pixels& pixels)
{
    std::vector<uint8_t> bytes(pixels.samples.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(pixels.samples[i]);
    return bytes;
}

} // namespace

// Alpha selects the RGBA or RGB entry points and lossless selects the lossless ones. The stride
// counts bytes per row, since samples are now one byte each. A size of 0 means encoding failed,
// and libwebp's buffer is freed only after the file is written.
void writeWebP(const QString& path, const Pixels& pixels, const WebPSpec& spec, const Metadata& meta)
{
    const std::vector<uint8_t> bytes = toBytes(pixels);
    uint8_t* out = nullptr;
    size_t size = 0;
    const int stride = pixels.width * pixels.channels;
    if (pixels.alpha)
        size = spec.lossless
            ? WebPEncodeLosslessRGBA(bytes.data(), pixels.width, pixels.height, stride, &out)
            : WebPEncodeRGBA(bytes.data(), pixels.width, pixels.height, stride, float(spec.quality), &out);
    else
        size = spec.lossless
            ? WebPEncodeLosslessRGB(bytes.data(), pixels.width, pixels.height, stride, &out)
            : WebPEncodeRGB(bytes.data(), pixels.width, pixels.height, stride, float(spec.quality), &out);
    check(size > 0, "WebP encode");
    writeFile(path, withMetadata(out, size, meta));
    WebPFree(out);
}

// Each frame is added at the sum of the earlier durations, and a final null frame at the total
// fixes how long the last one shows: durations 100 and 250 put frames at 0 and 100 and end at 350.
// The canvas takes the first frame's size, and every frame is imported as RGBA rows of width × 4
// bytes, so frames need four 8-bit channels.
void writeAnimatedWebP(const QString& path, const QVector<Pixels>& frames, const QVector<int>& durationsMs, int loops)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    // A loop count of 0 repeats forever.
    options.anim_params.loop_count = loops;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const std::vector<uint8_t> bytes = toBytes(frames[i]);
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = frames[i].width;
        picture.height = frames[i].height;
        picture.use_argb = 1;
        WebPPictureImportRGBA(&picture, bytes.data(), frames[i].width * 4);
        check(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config), "WebP frame");
        WebPPictureFree(&picture);
        timestamp += durationsMs[i];
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData out;
    WebPDataInit(&out);
    check(WebPAnimEncoderAssemble(encoder, &out), "WebP assemble");
    writeFile(path, QByteArray(reinterpret_cast<const char*>(out.bytes), int(out.size)));
    WebPDataClear(&out);
    WebPAnimEncoderDelete(encoder);
}

// Reads the whole file and writes back only its first length bytes, so a length at or past the
// file size leaves it unchanged.
void truncateFile(const QString& path, qint64 length)
{
    writeFile(path, readFile(path).left(int(length)));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "cannot read a file");
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate means a shorter file leaves no tail of an earlier one, and a short write throws as
    // well.
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write a fixture file");
    check(file.write(bytes) == bytes.size(), "cannot write a fixture file");
}
