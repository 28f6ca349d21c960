// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imagefiles.h"

#include <QString>
#include <QVector>

#include <map>
#include <utility>

/// An image file as the tests see it, read with the codec libraries (or Qt for BMP).
struct Decoded
{
    bool ok = false;
    QString error;
    QString kind; ///< e.g. "jpeg YCbCr 2x2", "png 6/16", "png 3/4 tRNS", "gif", "bmp 8", "webp lossless alpha"
    Pixels pixels; ///< grey, grey+alpha, RGB, RGBA or CMYK samples; the first frame of an animation
    Metadata meta;
    QVector<Pixels> frames; ///< every frame composed on the canvas (GIF, WebP)
    QVector<int> delays; ///< per frame: GIF centiseconds, WebP milliseconds
    int loops = -1; ///< loop count of an animation, -1 when none is given
    std::vector<unsigned> lumaTable, chromaTable; ///< JPEG quantisation tables, natural order
    QString exifSummary; ///< TIFF: "WxH DATE", the EXIF directory's pixel size and date
    std::pair<double, double> resolution; ///< TIFF X and Y resolution of the first page, 0 when absent
};

Decoded decodeFile(const QString& path);

/// Premultiplied samples scaled to 0..255, for comparisons between images of any depth.
struct FloatImage
{
    int width = 0, height = 0, channels = 0;
    std::vector<double> values;
};

FloatImage toFloat(const Pixels& pixels);
/// The exact area average onto a smaller grid: the reference every shrink is held to.
FloatImage boxDownscale(const FloatImage& image, int width, int height);
/// Only the luma (and alpha) of an RGB(A) image: what survives chroma subsampling.
FloatImage lumaOf(const FloatImage& image);
/// Mean absolute difference per sample (0..255); -1 when the shapes differ.
double meanDifference(const FloatImage& a, const FloatImage& b);

/// The one-value SHORT/LONG tags of an EXIF block, IFD0 and Exif IFD together.
std::map<int, unsigned> exifTags(const QByteArray& exif);
