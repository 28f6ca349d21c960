// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

/// A test image in memory: interleaved samples, 8-bit (max 255) or 16-bit (max 65535), alpha last.
struct Pixels
{
    int width = 0;
    int height = 0;
    int channels = 3;
    bool alpha = false;
    int maxValue = 255;
    std::vector<uint16_t> samples;

    uint16_t at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
    uint16_t& at(int x, int y, int c) { return samples[(size_t(y) * width + x) * channels + c]; }
};

/// A smooth picture (gradients on every channel) in which a flip, a swap or a
/// wrong scale shows at once; alpha, when asked for, varies across the image.
Pixels makeGradient(int width, int height, int channels, bool alpha, int maxValue = 255);

/// The metadata a fixture carries: raw bytes, empty when absent.
struct Metadata
{
    QByteArray exif; ///< TIFF structure, without the "Exif\0\0" prefix
    QByteArray icc;
    QByteArray xmp;
};

/// An EXIF block with the given orientation and pixel-size tags (SHORT or LONG).
QByteArray makeExif(int orientation, int width, int height, bool littleEndian = true, bool longSizes = true);
/// A minimal ICC profile that libpng accepts, for colour space "RGB " or "GRAY", padded to `size` bytes.
QByteArray makeIccProfile(const char* colourSpace, int size = 300);
QByteArray makeXmp();

struct JpegSpec
{
    int colourSpace = 3; ///< 1 grey, 3 YCbCr, 4 CMYK, 5 YCCK (libjpeg J_COLOR_SPACE values)
    int quality = 85;
    int hSamp = 2, vSamp = 2; ///< of the first component
    bool progressive = false;
};
/// Writes a JPEG: `pixels` are grey, RGB or CMYK samples to match the colour space.
void writeJpeg(const QString& path, const Pixels& pixels, const JpegSpec& spec, const Metadata& meta = {});

struct PngSpec
{
    int colourType = 2; ///< PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    int paletteSize = 256; ///< palette: colours, a ramp
    bool paletteAlpha = false;
    bool colourKey = false; ///< RGB with a tRNS colour
};
/// Writes a PNG; palette images are made of the nearest colour of a ramp palette.
void writePng(const QString& path, const Pixels& pixels, const PngSpec& spec, const Metadata& meta = {});

/// One GIF frame: indices into the palette, placed at (left, top).
struct GifFrame
{
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;
    int delayCs = 0;
    int disposal = 0;
    int transparent = -1;
};
struct GifSpec
{
    int width = 0, height = 0;
    std::vector<uint32_t> palette; ///< 0xRRGGBB, a power of two in size
    std::vector<GifFrame> frames;
    int loops = -1; ///< -1: no loop extension
    bool interlaced = false;
};
void writeGif(const QString& path, const GifSpec& spec);
/// A grey ramp palette of `size` entries.
std::vector<uint32_t> greyPalette(int size);
/// A whole-canvas frame made from grey pixels (channel 0 of `pixels`) mapped onto a ramp of `levels`.
GifFrame greyFrame(const Pixels& pixels, int levels);

struct BmpSpec
{
    int bitCount = 24; ///< 1, 4, 8, 16, 24, 32
    bool bitfields = false; ///< 16/32 with masks (565 / ARGB with alpha)
    bool topDown = false;
    bool rle8 = false;
    bool coreHeader = false; ///< the 12-byte OS/2 header (24-bit only)
};
/// Writes a BMP by hand; palette kinds use a grey ramp of 2^bitCount entries.
void writeBmp(const QString& path, const Pixels& pixels, const BmpSpec& spec);

struct WebPSpec
{
    bool lossless = false;
    int quality = 90;
};
void writeWebP(const QString& path, const Pixels& pixels, const WebPSpec& spec, const Metadata& meta = {});
/// An animated WebP of whole RGBA frames with their durations.
void writeAnimatedWebP(const QString& path, const QVector<Pixels>& frames, const QVector<int>& durationsMs, int loops);

/// The first `length` bytes of a file, for truncated inputs.
void truncateFile(const QString& path, qint64 length);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
