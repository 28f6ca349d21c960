// SPDX-License-Identifier: GPL-3.0-or-later
#include "gifwriter.h"

#include <QFile>

#include <gif_lib.h>

#include <memory>
#include <vector>

namespace {

// 6 reds x 7 greens x 6 blues: the eye tells greens apart best.
constexpr int kReds = 6;
// Green gets seven levels where red and blue get six, so the colour cube has 6 × 7 × 6 = 252
// entries; these counts also fix the palette index formula.
constexpr int kGreens = 7;
constexpr int kBlues = 6;
// 252 entries fit in the 256-colour palette, which the static_assert near the end checks; indices
// 252 to 255 are never produced.
constexpr int kCubeSize = kReds * kGreens * kBlues;

// Thresholds 0 to 63, picked by pixel position modulo 8, so that neighbouring pixels of one flat
// colour round to different cube levels.
const int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// Maps 0..255 onto 0..levels−1 in integer arithmetic, scaled by 64 so the threshold can shift the
// cut-off. Example: value 128, 6 levels, threshold 0 gives 40960 / 16320 = 2; threshold 63 adds
// 16065 and gives 57025 / 16320 = 3, so a mid-grey mixes levels 2 and 3.
int level(int value, int levels, int threshold)
{
    // threshold in [0, 64) spreads the rounding between two neighbouring levels.
    const int scaled = value * (levels - 1) * 64 + threshold * 255;
    return std::min(levels - 1, scaled / (255 * 64));
}

std::vector<GifColorType> cubePalette()
{
    // All 256 entries start black; only the first 252 are filled below.
    std::vector<GifColorType> colors(256, GifColorType{0, 0, 0});
    for (int r = 0; r < kReds; ++r) {
        for (int g = 0; g < kGreens; ++g) {
            for (int b = 0; b < kBlues; ++b) {
                // Same index formula as the one used for the pixels in writeGif, so a pixel's
                // index names the colour built here.
                GifColorType &c = colors[(r * kGreens + g) * kBlues + b];
                // Spreads each channel's levels evenly over 0..255, for example green level 3 of 7
                // gives 3 * 255 / 6 = 127.
                c.Red = static_cast<GifByteType>(r * 255 / (kReds - 1));
                c.Green = static_cast<GifByteType>(g * 255 / (kGreens - 1));
                c.Blue = static_cast<GifByteType>(b * 255 / (kBlues - 1));
            }
        }
    }
    return colors;
}

// Deleter for the unique_ptr, so every early return in writeGif closes the file; the close status
// is thrown away.
struct GifCloser
{
    void operator()(GifFileType *gif) const
    {
        int ignored = 0;
        EGifCloseFile(gif, &ignored);
    }
};

} // namespace

bool writeGif(const QImage &image, const QString &fileName, QString *error)
{
    // RGB32 lets each scan line be read directly as an array of QRgb.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int width = rgb.width();
    const int height = rgb.height();

    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(
        EGifOpenFileName(QFile::encodeName(fileName).constData(), false, &code));
    if (!gif) {
        *error = QString::fromUtf8(GifErrorString(code));
        return false;
    }
    std::vector<GifColorType> colors = cubePalette();
    ColorMapObject *map = GifMakeMapObject(256, colors.data());
    // Screen descriptor with 8 bits of colour resolution and background index 0, then one frame
    // covering the whole screen, not interlaced and with no local colour map.
    const bool started = EGifPutScreenDesc(gif.get(), width, height, 8, 0, map) == GIF_OK
        && EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_OK;
    // The map is freed whether or not the two calls succeeded, before the result is looked at.
    GifFreeMapObject(map);
    if (!started) {
        *error = QString::fromUtf8(GifErrorString(gif->Error));
        return false;
    }

    std::vector<GifPixelType> line(width);
    for (int y = 0; y < height; ++y) {
        const QRgb *pixels = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // The same threshold goes to all three channels of a pixel.
            const int t = kBayer[y % 8][x % 8];
            const int r = level(qRed(pixels[x]), kReds, t);
            const int g = level(qGreen(pixels[x]), kGreens, t);
            const int b = level(qBlue(pixels[x]), kBlues, t);
            line[x] = static_cast<GifPixelType>((r * kGreens + g) * kBlues + b);
        }
        if (EGifPutLine(gif.get(), line.data(), width) != GIF_OK) {
            *error = QString::fromUtf8(GifErrorString(gif->Error));
            return false;
        }
    }
    int closeCode = 0;
    // release() hands the file to EGifCloseFile so the deleter does not close it a second time.
    // The error text comes from closeCode because gif no longer owns the file.
    if (EGifCloseFile(gif.release(), &closeCode) != GIF_OK) {
        *error = QString::fromUtf8(GifErrorString(closeCode));
        return false;
    }
    static_assert(kCubeSize <= 256);
    // giflib creates the file for its owner alone; samples are for everyone to read.
    QFile::setPermissions(fileName, QFile::permissions(fileName) | QFile::ReadGroup | QFile::ReadOther);
    return true;
}
