// SPDX-License-Identifier: GPL-3.0-or-later
// Writes small files that declare expensive images: the shapes the
// converter's cost model must bound (see converter/README.md). Each is a few
// bytes to a few megabytes; bench/costmodel.sh measures the converter on them.
// Usage: bench_makebombs FOLDER
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the whole buffer at once; a failure to open, to write every byte or to close ends the
// program with status 1, so no later file is written after one fails.
void save(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Stores the low 16 bits of v little-endian, low byte first: 0x1234 becomes 34 12, and higher bits
// are dropped.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Two little-endian halves, low half first, so 0x11223344 is written as 44 33 22 11.
void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Three bytes, low first, for WebP's 24-bit fields; the top byte of v is dropped, so callers must
// keep values below 2^24.
void put24(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v >> 16));
}

// giflib's output callback: UserData is the Bytes handed to EGifOpen, so everything the encoder
// emits is appended there, and returning length reports the whole write as done.
extern "C" int toBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// One frame: its rectangle on the screen (never checked against the screen size), the disposal
// mode for its control block, whether it carries its own colour table, and shade, the index every
// pixel uses and also the blue of that own table.
struct GifFrameShape
{
    int left = 0, top = 0, width = 0, height = 0;
    int disposal = 0;
    bool localTable = false;
    uint8_t shade = 0;
};

/// A GIF whose frames are each one colour; identical frames are encoded once.
Bytes gif(int width, int height, const std::vector<GifFrameShape>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* g = EGifOpen(&out, toBytes, &error);
    std::vector<GifColorType> grey(256);
    for (int i = 0; i < 256; ++i)
        grey[i] = GifColorType{uint8_t(i), uint8_t(i), uint8_t(i)};
    // A 256-entry grey global table, entry i being (i, i, i); repeatFrame depends on this table
    // always having 256 entries.
    ColorMapObject* global = GifMakeMapObject(256, grey.data());
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, width, height, 8, 0, global);
    std::vector<GifPixelType> line;
    for (const GifFrameShape& f : frames) {
        // Each frame is preceded by a graphics control block with no transparency that carries
        // only its disposal mode.
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        std::vector<GifColorType> own(256);
        for (int i = 0; i < 256; ++i)
            own[i] = GifColorType{uint8_t(i), uint8_t(255 - i), f.shade};
        // The frame's own table is built every time but attached only when localTable is set;
        // otherwise the descriptor gets none and the grey global table applies.
        ColorMapObject* local = f.localTable ? GifMakeMapObject(256, own.data()) : nullptr;
        EGifPutImageDesc(g, f.left, f.top, f.width, f.height, false, local);
        GifFreeMapObject(local);
        // Every row is the same run of the shade index, so even a 16384-wide frame compresses to
        // little LZW data.
        line.assign(size_t(f.width), f.shade);
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(g, line.data(), f.width);
    }
    EGifCloseFile(g, &error);
    GifFreeMapObject(global);
    return out;
}

/// Repeats a one-frame GIF's frame: its image block, between the screen's
/// colour table and the trailer, copied `count` times.
Bytes repeatFrame(Bytes single, int count)
{
    // The block begins after the 13 bytes of signature and screen descriptor and the 768-byte
    // global table gif() writes, and stops before the one-byte ';' trailer; it holds the frame's
    // control extension and image data, so the input must be a one-frame gif() result.
    const size_t start = 13 + 3 * 256, end = single.size() - 1;
    Bytes block(single.begin() + long(start), single.begin() + long(end));
    // Cut back to header and table, append the block count times, then restore the trailer: ten
    // frames cost ten copies of one small block.
    single.resize(start);
    for (int i = 0; i < count; ++i)
        single.insert(single.end(), block.begin(), block.end());
    single.push_back(';');
    return single;
}

/// An 8-bit RLE BMP that ends its data at once: every pixel is index 0.
Bytes rleBmp(int width, int height, uint32_t colour)
{
    Bytes b = {'B', 'M'};
    // File size: 14-byte file header, 40-byte info header, 1024 bytes of palette and 2 bytes of
    // pixel data, whatever width and height say.
    put32(b, 14 + 40 + 1024 + 2);
    put32(b, 0);
    put32(b, 14 + 40 + 1024);
    // A positive height means bottom-up rows, which the converter's reader requires for RLE.
    put32(b, 40), put32(b, uint32_t(width)), put32(b, uint32_t(height));
    // One plane, 8 bits per pixel, compression 1 (RLE8), and 2 bytes of image data.
    put16(b, 1), put16(b, 8), put32(b, 1), put32(b, 2);
    put32(b, 2835), put32(b, 2835), put32(b, 256), put32(b, 0);
    // All 256 entries are one colour; put32 stores its low byte first, which BMP reads as blue,
    // then green, red and a zero byte.
    for (int i = 0; i < 256; ++i)
        put32(b, colour);
    // The only pixel data is the end-of-bitmap escape 00 01, so a decoder must produce all
    // width×height pixels as index 0 from two bytes.
    b.push_back(0), b.push_back(1);
    return b;
}

/// A PNG of one repeated row: palette (with an alpha per entry when asked) or RGB.
Bytes png(int width, int height, const std::vector<png_color>& palette, const std::vector<uint8_t>& alpha)
{
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // Raises libpng's width and height limits to the largest value so the writer accepts the
    // 16384-wide and 2^28-wide images.
    png_set_user_limits(p, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep d, size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(s));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    // A non-empty palette selects an indexed image; alpha becomes a tRNS chunk, one entry per
    // palette colour, only when given.
    const bool indexed = !palette.empty();
    png_set_IHDR(p, info, png_uint_32(width), png_uint_32(height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed)
        png_set_PLTE(p, info, palette.data(), int(palette.size()));
    if (!alpha.empty())
        png_set_tRNS(p, info, alpha.data(), int(alpha.size()), nullptr);
    // All rows are identical, so the Up filter turns each row after the first into zeros, which
    // deflate to almost nothing.
    png_set_filter(p, 0, PNG_FILTER_UP);
    png_write_info(p, info);
    // One byte per pixel for palettes, three for RGB; the 2^28×1 RGB image needs a 768 MiB row
    // buffer here.
    std::vector<uint8_t> row(size_t(width) * (indexed ? 1 : 3));
    for (size_t x = 0; x < row.size(); ++x)
        row[x] = uint8_t((x * 37 / 5) & 0xFF);
    for (int y = 0; y < height; ++y)
        png_write_row(p, row.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

Bytes jpeg(int width, int height, bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and sets mem and size as it writes; the bytes are copied
    // into out and the buffer freed below.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(width), c.image_height = JDIMENSION(height);
    c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    // Each row is the same grey ramp: pixel x/3 gets (x/3)*255/width, from 0 to just under 255;
    // with width 16384, pixel 8192 gets 127.
    for (size_t x = 0; x < row.size(); ++x)
        row[x] = JSAMPLE((x / 3) * 255 / width);
    // next_scanline counts rows already written, so the loop writes exactly image_height copies of
    // the row.
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

/// A lossless WebP still of one colour.
Bytes webpStill(int width, int height)
{
    // Every byte, alpha included, is 0x80, so the whole image is one half-transparent grey.
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 0x80);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    Bytes b(out, out + size);
    WebPFree(out);
    return b;
}

// A RIFF chunk: tag, little-endian payload size (pad not counted), payload, then a zero byte when
// the size is odd so the next chunk starts at an even offset.
void chunk(Bytes& b, const char* fourcc, const Bytes& data)
{
    b.insert(b.end(), fourcc, fourcc + 4);
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
}

/// An animated WebP with a huge canvas and `frames` one-pixel frames.
Bytes webpWideCanvas(int width, int height, int frames)
{
    // A 1×1 lossless file; skipping its 12 bytes of RIFF tag, size and WEBP tag leaves the chunk
    // reused as every frame's image.
    const Bytes pixel = webpStill(1, 1);
    const Bytes vp8l(pixel.begin() + 12, pixel.end()); // the VP8L chunk, header included
    Bytes vp8x = {0x02, 0, 0, 0}; // animation
    // Canvas size is stored as width−1 and height−1 in 24 bits each, so 4980756 is written as
    // 4980755.
    put24(vp8x, uint32_t(width - 1)), put24(vp8x, uint32_t(height - 1));
    Bytes anim;
    // ANIM payload: a 4-byte background colour and a 2-byte loop count, both 0.
    put32(anim, 0), put16(anim, 0);
    Bytes body = {'W', 'E', 'B', 'P'};
    chunk(body, "VP8X", vp8x);
    chunk(body, "ANIM", anim);
    for (int i = 0; i < frames; ++i) {
        Bytes anmf;
        // Frame offset 0,0, width and height stored minus one so 0 means one pixel, duration 100,
        // then a zero flags byte before the image chunk.
        put24(anmf, 0), put24(anmf, 0), put24(anmf, 0), put24(anmf, 0), put24(anmf, 100);
        anmf.push_back(0);
        anmf.insert(anmf.end(), vp8l.begin(), vp8l.end());
        chunk(body, "ANMF", anmf);
    }
    Bytes riff = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after itself, from the WEBP tag on.
    put32(riff, uint32_t(body.size()));
    riff.insert(riff.end(), body.begin(), body.end());
    return riff;
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with status 2, distinct from save's status 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_makebombs FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto file = [&](const char* name) { return dir + "/" + name; };
    const int side = 16384;

    // GIF frames far larger than the screen, and many full frames.
    const Bytes bigFrame = gif(1, 1, {{0, 0, side, side, 1, false, 7}});
    // bigFrame is a 1×1 screen holding one 16384×16384 frame, so its copies lie almost wholly off
    // the screen.
    save(file("gif-frames-over-screen-10.gif"), repeatFrame(bigFrame, 10));
    save(file("gif-frames-over-screen-40.gif"), repeatFrame(bigFrame, 40));
    save(file("gif-still-16384.gif"), gif(side, side, {{0, 0, side, side, 1, false, 7}}));
    save(file("gif-full-frames-8192x16.gif"), repeatFrame(gif(8192, 8192, {{0, 0, 8192, 8192, 1, false, 9}}), 16));
    // A full canvas, then tiny frames that each restore it and bring their own table.
    std::vector<GifFrameShape> restore = {{0, 0, side, side, 1, false, 7}};
    // Four 1×1 frames down the diagonal with disposal 3, each with its own table shaded 0, 40, 80,
    // 120 and pixels of that same index.
    for (int i = 0; i < 4; ++i)
        restore.push_back({i, i, 1, 1, 3, true, uint8_t(40 * i)});
    save(file("gif-restore-previous.gif"), gif(side, side, restore));
    // Width: the same pixel count as 16384x16384, in one long strip.
    save(file("bmp-rle-16777216x16.bmp"), rleBmp(1 << 24, 16, 0x00336699));
    save(file("bmp-rle-33554432x8.bmp"), rleBmp(1 << 25, 8, 0x00336699));
    save(file("bmp-rle-16384x16384.bmp"), rleBmp(side, side, 0x00336699));
    // The canvas is declared only in VP8X and every frame is 1×1, so these files stay tiny
    // whatever the canvas size.
    save(file("webp-canvas-4980756x16.webp"), webpWideCanvas(4980756, 16, 1));
    save(file("webp-canvas-16383x16383-frames.webp"), webpWideCanvas(16383, 16383, 4));
    save(file("webp-canvas-8192x8192-frames.webp"), webpWideCanvas(8192, 8192, 4));
    // Unlike the canvases above, these stills encode every pixel.
    save(file("webp-still-16383.webp"), webpStill(16383, 16383));
    save(file("webp-still-8192.webp"), webpStill(8192, 8192));
    // Palettes that defeat a nearest-colour search.
    std::vector<png_color> same(256, png_color{10, 20, 30}), crowded, spread;
    std::vector<uint8_t> alphas;
    for (int i = 0; i < 256; ++i) {
        crowded.push_back(png_color{uint8_t(i & 7), uint8_t((i >> 3) & 7), uint8_t(i >> 6)});
        spread.push_back(png_color{uint8_t(i), uint8_t(i * 7), uint8_t(i * 13)});
        alphas.push_back(uint8_t(i));
    }
    save(file("png-palette-same-16384.png"), png(side, side, same, {}));
    save(file("png-palette-crowded-16384.png"), png(side, side, crowded, {}));
    save(file("png-palette-alpha-16384.png"), png(side, side, spread, alphas));
    save(file("png-rgb-16384.png"), png(side, side, {}, {}));
    // One row of 2^28 RGB pixels.
    save(file("png-rgb-268435456x1.png"), png(1 << 28, 1, {}, {}));
    save(file("jpeg-16384.jpg"), jpeg(side, side, false));
    save(file("jpeg-progressive-16384.jpg"), jpeg(side, side, true));
    return 0;
}
