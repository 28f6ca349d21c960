// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzzers' seed corpus: small images of every kind each reader
// handles, made with the same fixture writers the converter's tests use.
// Usage: vellumdrop-fuzz-seeds FOLDER (makes FOLDER/gif, FOLDER/png, ...).
#include "heiffiles.h"
#include "imagefiles.h"
#include "jxlfiles.h"
#include "tifffiles.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One corpus file: the subfolder it goes in under the seed folder, its file name there, and the
// callback that writes the file at whatever path it is handed.
struct Seed
{
    const char* format;
    QString name;
    std::function<void(const QString&)> write;
};

// Forwards to makeGradient with defaults for an 8-bit, three-channel image without alpha, so most
// seeds only need to give a size.
Pixels gradient(int width, int height, int channels = 3, bool alpha = false, int maxValue = 255)
{
    return makeGradient(width, height, channels, alpha, maxValue);
}

// A GIF frame whose indices count up from shade and wrap after 15: with shade 5 the first pixels
// are 5, 6 and so on up to 15, then 0, so every index lies between 0 and 15. Each frame gets a
// delayCs of 10.
GifFrame patch(int left, int top, int width, int height, int disposal, int transparent, int shade)
{
    GifFrame f;
    f.left = left, f.top = top, f.width = width, f.height = height;
    f.disposal = disposal, f.transparent = transparent, f.delayCs = 10;
    for (int i = 0; i < width * height; ++i)
        f.indices.push_back(uint8_t((i + shade) % 16));
    return f;
}

// Exif, ICC and XMP together; the Exif is built from the width and height passed in, so callers
// give the size of the image it goes with, as in allMetadata(16, 8) for the 16x8 JPEG.
Metadata allMetadata(int width, int height)
{
    return Metadata{makeExif(6, width, height), makeIccProfile("RGB "), makeXmp()};
}

std::vector<Seed> seeds()
{
    std::vector<Seed> s;
    // JPEG: every colour space and subsampling, progressive, metadata.
    s.push_back({"jpeg", "ycbcr420.jpg", [](const QString& p) { writeJpeg(p, gradient(33, 17), {}); }});
    s.push_back({"jpeg", "ycbcr444.jpg", [](const QString& p) { writeJpeg(p, gradient(16, 16), {3, 80, 1, 1}); }});
    s.push_back({"jpeg", "ycbcr422.jpg", [](const QString& p) { writeJpeg(p, gradient(24, 9), {3, 70, 2, 1}); }});
    s.push_back({"jpeg", "grey.jpg", [](const QString& p) { writeJpeg(p, gradient(20, 12, 1), {1, 90}); }});
    s.push_back({"jpeg", "cmyk.jpg", [](const QString& p) { writeJpeg(p, gradient(12, 12, 4), {4, 85, 1, 1}); }});
    s.push_back({"jpeg", "ycck.jpg", [](const QString& p) { writeJpeg(p, gradient(12, 12, 4), {5, 85, 1, 1}); }});
    s.push_back({"jpeg", "progressive.jpg", [](const QString& p) {
                     writeJpeg(p, gradient(40, 24), {3, 85, 2, 2, true});
                 }});
    s.push_back(
        {"jpeg", "metadata.jpg", [](const QString& p) { writeJpeg(p, gradient(16, 8), {}, allMetadata(16, 8)); }});
    s.push_back({"jpeg", "one-pixel.jpg", [](const QString& p) { writeJpeg(p, gradient(1, 1), {}); }});
    // PNG: every colour type and depth, interlacing, transparency, metadata.
    for (int depth : {1, 2, 4, 8, 16})
        s.push_back({"png", QString("grey%1.png").arg(depth), [depth](const QString& p) {
                         // Only the 16-bit file gets a gradient reaching 65535. Depths 1 to 8 all
                         // get the 8-bit range, so depth 4, for example, still passes 255 as
                         // maxValue.
                         writePng(p, gradient(13, 7, 1, false, depth == 16 ? 65535 : 255), {0, depth});
                     }});
    s.push_back({"png", "rgb.png", [](const QString& p) { writePng(p, gradient(17, 9), {}); }});
    // maxValue 65535 gives the 16-bit RGB file its full range.
    s.push_back({"png", "rgb16.png", [](const QString& p) { writePng(p, gradient(9, 9, 3, false, 65535), {2, 16}); }});
    s.push_back({"png", "rgba.png", [](const QString& p) { writePng(p, gradient(12, 10, 4, true), {6}); }});
    s.push_back({"png", "grey-alpha.png", [](const QString& p) { writePng(p, gradient(10, 6, 2, true), {4}); }});
    s.push_back({"png", "palette.png", [](const QString& p) { writePng(p, gradient(16, 16), {3, 8, false, 16}); }});
    s.push_back({"png", "palette4.png", [](const QString& p) { writePng(p, gradient(15, 5), {3, 4, false, 16}); }});
    s.push_back({"png", "palette-alpha.png", [](const QString& p) {
                     writePng(p, gradient(16, 8, 4, true), {3, 8, false, 32, true});
                 }});
    s.push_back({"png", "colour-key.png", [](const QString& p) {
                     writePng(p, gradient(8, 8), {2, 8, false, 256, false, true});
                 }});
    s.push_back({"png", "interlaced.png", [](const QString& p) { writePng(p, gradient(19, 11), {2, 8, true}); }});
    s.push_back({"png", "metadata.png", [](const QString& p) { writePng(p, gradient(8, 8), {}, allMetadata(8, 8)); }});
    // GIF: still, animated with every disposal, transparency, offsets, interlacing.
    s.push_back({"gif", "still.gif", [](const QString& p) {
                     // A single frame the size of the 16x12 screen, so nothing is left uncovered.
                     writeGif(p, {16, 12, greyPalette(16), {greyFrame(gradient(16, 12), 16)}});
                 }});
    s.push_back({"gif", "interlaced.gif", [](const QString& p) {
                     GifSpec spec{9, 17, greyPalette(16), {greyFrame(gradient(9, 17), 16)}};
                     // interlaced is set after the aggregate initialisation because it is not
                     // among the fields given in braces.
                     spec.interlaced = true;
                     writeGif(p, spec);
                 }});
    // Each disposal method from 1 to 3 gets its own file, with disposal copied into the callback
    // for the same reason as depth above.
    for (int disposal : {1, 2, 3})
        s.push_back({"gif", QString("disposal%1.gif").arg(disposal), [disposal](const QString& p) {
                         GifSpec spec{20, 14, greyPalette(16), {greyFrame(gradient(20, 14), 16)}, 0};
                         // The first two patches sit inside the 20x14 screen (3+6 = 9 and 10+8 =
                         // 18 columns, 2+5 = 7 and 6+7 = 13 rows) and use the loop's disposal,
                         // with transparent 0 and -1. The last patch uses disposal 0 and
                         // transparent 3.
                         spec.frames.push_back(patch(3, 2, 6, 5, disposal, 0, 1));
                         spec.frames.push_back(patch(10, 6, 8, 7, disposal, -1, 5));
                         spec.frames.push_back(patch(0, 0, 4, 4, 0, 3, 9));
                         writeGif(p, spec);
                     }});
    s.push_back({"gif", "outside-screen.gif", [](const QString& p) {
                     // The second patch starts at (6, 6) and is 5 wide and high, so it reaches
                     // column and row 11, three pixels past the right and bottom edges of the 8x8
                     // screen.
                     GifSpec spec{8, 8, greyPalette(4), {patch(0, 0, 8, 8, 0, -1, 0), patch(6, 6, 5, 5, 2, 1, 2)}, 3};
                     writeGif(p, spec);
                 }});
    // BMP: every depth and header the reader knows.
    for (int bits : {1, 4, 8, 24})
        s.push_back({"bmp", QString("depth%1.bmp").arg(bits),
                     [bits](const QString& p) { writeBmp(p, gradient(13, 7), {bits}); }});
    // The 16-bit BMP seeds differ only in the second option, which gives the rgb555 and rgb565
    // files.
    s.push_back({"bmp", "rgb555.bmp", [](const QString& p) { writeBmp(p, gradient(9, 5), {16}); }});
    s.push_back({"bmp", "rgb565.bmp", [](const QString& p) { writeBmp(p, gradient(9, 5), {16, true}); }});
    s.push_back({"bmp", "xrgb.bmp", [](const QString& p) { writeBmp(p, gradient(7, 6), {32}); }});
    s.push_back({"bmp", "argb.bmp", [](const QString& p) { writeBmp(p, gradient(7, 6, 4, true), {32, true}); }});
    s.push_back({"bmp", "top-down.bmp", [](const QString& p) { writeBmp(p, gradient(8, 4), {24, false, true}); }});
    s.push_back({"bmp", "rle8.bmp", [](const QString& p) { writeBmp(p, gradient(21, 9), {8, false, false, true}); }});
    s.push_back({"bmp", "os2.bmp", [](const QString& p) {
                     writeBmp(p, gradient(6, 5), {24, false, false, false, true});
                 }});
    // WebP: lossy, lossless, alpha, animation, metadata.
    s.push_back({"webp", "lossy.webp", [](const QString& p) { writeWebP(p, gradient(20, 12), {}); }});
    s.push_back({"webp", "lossless.webp", [](const QString& p) { writeWebP(p, gradient(12, 12), {true}); }});
    s.push_back({"webp", "alpha.webp", [](const QString& p) { writeWebP(p, gradient(10, 10, 4, true), {}); }});
    s.push_back(
        {"webp", "lossless-alpha.webp", [](const QString& p) { writeWebP(p, gradient(10, 10, 4, true), {true}); }});
    s.push_back(
        {"webp", "metadata.webp", [](const QString& p) { writeWebP(p, gradient(8, 8), {}, allMetadata(8, 8)); }});
    s.push_back({"webp", "animated.webp", [](const QString& p) {
                     // Two 12x8 RGBA frames from gradients topping out at 255 and 200, so the
                     // second frame's pixels differ from the first.
                     writeAnimatedWebP(p, {gradient(12, 8, 4, true), makeGradient(12, 8, 4, true, 200)}, {100, 50}, 0);
                 }});
    // TIFF: every compression, photometric, depth and layout the reader keeps, several pages, metadata.
    struct TiffSeed
    {
        const char* name;
        int channels;
        int maxValue;
        TiffSpec spec;
    };
    // Each row gives the file name, the gradient's channel count and maxValue, and a TiffSpec that
    // is handed to writeTiff unchanged.
    const TiffSeed tiffs[] = {
        {"rgb-lzw.tif", 3, 255, {PHOTOMETRIC_RGB, COMPRESSION_LZW}},
        {"rgba-deflate-tiles.tif",
         4,
         255,
         {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 8, true, false, EXTRASAMPLE_UNASSALPHA}},
        {"rgb16-planar.tif", 3, 65535, {PHOTOMETRIC_RGB, COMPRESSION_NONE, 16, false, true}},
        {"grey16-packbits-tiles.tif", 1, 65535, {PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 16, true}},
        {"grey4.tif", 1, 255, {PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 4}},
        {"cmyk.tif", 4, 255, {PHOTOMETRIC_SEPARATED, COMPRESSION_LZW}},
        {"palette.tif", 3, 255, {PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 8}},
        {"palette4-tiles.tif", 3, 255, {PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 4, true}},
        {"ycbcr-jpeg.tif", 3, 255, {PHOTOMETRIC_YCBCR, COMPRESSION_JPEG}},
        {"grey-jpeg-tiles.tif", 1, 255, {PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, 8, true}},
        {"g4.tif", 3, 255, {PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, false, false, 0, 200}},
        {"g3.tif", 3, 255, {PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1}},
        {"rgb-lzw-differenced-tiles.tif",
         3,
         255,
         {PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, true, false, 0, 0, 1, false, 0, PREDICTOR_HORIZONTAL}},
        {"rgb16-lzw-differenced-big-endian-planar.tif",
         3,
         65535,
         {PHOTOMETRIC_RGB, COMPRESSION_LZW, 16, false, true, 0, 0, 1, true, 0, PREDICTOR_HORIZONTAL}},
    };
    // t is copied into each callback, since the table is gone by the time main calls them. Each
    // file gets two pages, 19x11 and 9x7. Alpha is asked for only when a row has four channels and
    // its spec sets alpha, so a three-channel row never gets alpha, whatever its spec says.
    for (const TiffSeed& t : tiffs)
        s.push_back({"tiff", t.name, [t](const QString& p) {
                         writeTiff(p,
                                   {gradient(19, 11, t.channels, t.channels == 4 && t.spec.alpha, t.maxValue),
                                    gradient(9, 7, t.channels, t.channels == 4 && t.spec.alpha, t.maxValue)},
                                   t.spec, {{}, makeIccProfile("RGB "), makeXmp()});
                     }});
    // Many tiny pages (the cost of a page is its directory and tags, not its pixels); the file
    // that once took 20 s, 65535 pages of 64x64, is too large for a seed.
    s.push_back({"tiff", "many-small-pages.tif", [](const QString& p) {
                     // 300 pages, each a copy of the same 2x2 grey gradient.
                     writeTiff(p, QVector<Pixels>(300, gradient(2, 2, 1)), {PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE});
                 }});
    // JPEG XL: lossy, lossless, alpha, grey, 16-bit, orientation, metadata boxes.
    s.push_back({"jxl", "lossy.jxl", [](const QString& p) { writeJxl(p, gradient(20, 12), {}); }});
    s.push_back({"jxl", "lossless.jxl", [](const QString& p) { writeJxl(p, gradient(12, 12), {true}); }});
    s.push_back({"jxl", "alpha.jxl", [](const QString& p) { writeJxl(p, gradient(10, 10, 4, true), {}); }});
    s.push_back({"jxl", "grey16.jxl", [](const QString& p) {
                     writeJxl(p, gradient(9, 9, 1, false, 65535), {true, 0, 16});
                 }});
    s.push_back({"jxl", "metadata.jxl", [](const QString& p) {
                     Metadata meta = allMetadata(8, 8);
                     // The ICC profile from allMetadata is swapped for makeJxlIccProfile's, while
                     // its Exif and XMP are kept.
                     meta.icc = makeJxlIccProfile();
                     writeJxl(p, gradient(8, 8), {true, 0, 8, 6}, meta);
                 }});
    // HEIC and AVIF: depths, chroma, alpha, greyscale, the container's transforms, metadata.
    s.push_back({"heif", "heic420.heic", [](const QString& p) { writeHeif(p, gradient(17, 9), {}); }});
    s.push_back({"heif", "heic444-10bit.heic", [](const QString& p) {
                     // A maxValue of 1023 is 2^10 - 1, so the gradient spans exactly the 10-bit
                     // range this file asks for; the 12-bit AVIF below uses 4095 = 2^12 - 1 the
                     // same way.
                     writeHeif(p, gradient(8, 8, 3, false, 1023), {false, 10, "444"});
                 }});
    s.push_back({"heif", "heic422.heic", [](const QString& p) { writeHeif(p, gradient(12, 6), {false, 8, "422"}); }});
    s.push_back({"heif", "heic-alpha.heic", [](const QString& p) { writeHeif(p, gradient(10, 10, 4, true), {}); }});
    s.push_back({"heif", "heic-grey.heic", [](const QString& p) {
                     writeHeif(p, gradient(9, 7, 1), {false, 8, "mono"});
                 }});
    s.push_back({"heif", "heic-rotated.heic", [](const QString& p) {
                     writeHeif(p, gradient(12, 8), {false, 8, "420", 6});
                 }});
    s.push_back({"heif", "heic-mirrored.heic", [](const QString& p) {
                     writeHeif(p, gradient(12, 8), {false, 8, "420", 2});
                 }});
    s.push_back(
        {"heif", "heic-metadata.heic", [](const QString& p) { writeHeif(p, gradient(8, 8), {}, allMetadata(8, 8)); }});
    s.push_back({"heif", "avif420.avif", [](const QString& p) { writeHeif(p, gradient(17, 9), {true}); }});
    s.push_back({"heif", "avif444-12bit.avif", [](const QString& p) {
                     writeHeif(p, gradient(8, 8, 3, false, 4095), {true, 12, "444"});
                 }});
    s.push_back({"heif", "avif-alpha.avif", [](const QString& p) { writeHeif(p, gradient(10, 10, 4, true), {true}); }});
    s.push_back({"heif", "avif-grey.avif", [](const QString& p) {
                     writeHeif(p, gradient(9, 7, 1), {true, 8, "mono"});
                 }});
    s.push_back({"heif", "avif-rotated.avif", [](const QString& p) {
                     writeHeif(p, gradient(12, 8), {true, 8, "420", 8});
                 }});
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument count other than one folder prints the usage and exits with 2 before anything
    // is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vellumdrop-fuzz-seeds FOLDER\n");
        return 2;
    }
    // fromLocal8Bit decodes the argument with the locale's encoding, so folder names with
    // non-ASCII characters survive.
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const Seed& seed : seeds()) {
        // mkpath also makes missing parents and succeeds when the folder already exists, so
        // calling it once per seed only creates each subfolder the first time.
        root.mkpath(seed.format);
        // The file lands at FOLDER/format/name, for example FOLDER/png/grey4.png for depth 4.
        seed.write(root.filePath(QString(seed.format) + "/" + seed.name));
    }
    return 0;
}
