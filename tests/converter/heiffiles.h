// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imagefiles.h"

#include <QString>

/// How a HEIC or AVIF fixture is written with libheif's own encoders.
struct HeifSpec
{
    bool av1 = false; ///< AVIF (AV1) rather than HEIC (HEVC)
    int bits = 8; ///< 8, 10 or 12
    QString chroma = "420"; ///< "420", "422", "444" or "mono"
    int orientation = 1; ///< EXIF-style 1..8, written as the container's irot/imir
    int quality = 90;
    bool identity = false; ///< RGB coded as it is (matrix coefficients 0, 4:4:4), as lossless AVIF is
};
/// Writes `pixels` (grey, grey+alpha, RGB or RGBA, at `spec.bits`) as a HEIF file.
/// An alpha channel becomes libheif's auxiliary alpha image.
/// Without an ICC profile the file gets an nclx colour box (BT.709, sRGB transfer, full range).
void writeHeif(const QString& path, const Pixels& pixels, const HeifSpec& spec, const Metadata& meta = {});

/// A HEIF file as a viewer shows it (the container's transforms applied).
struct HeifDecoded
{
    bool ok = false;
    QString error;
    QString kind; ///< e.g. "heic 420 8-bit", "avif 444 10-bit alpha", "heic mono 8-bit"
    Pixels pixels; ///< RGB(A) or grey(+alpha) at the file's depth (maxValue 255, 1023 or 4095)
    Metadata meta; ///< EXIF from its TIFF header on
    bool transformed = false; ///< the container rotates, mirrors or crops the stored picture
    QString nclx; ///< "primaries/transfer/matrix/range" of an nclx colour box, empty when none
};
HeifDecoded decodeHeif(const QString& path);
