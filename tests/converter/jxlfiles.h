// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imagecheck.h"
#include "imagefiles.h"

#include <QString>

struct JxlSpec
{
    bool lossless = false;
    float distance = 1.0f; ///< for lossy images
    int bits = 8; ///< 8, or 16 (from 16-bit pixels), or 10/12 stored from 16-bit pixels
    int orientation = 1;
    bool premultiplied = false; ///< the pixels (given straight) are stored with premultiplied alpha (not 8-bit)
    int alphaBits = 0; ///< of the alpha channel; 0: as `bits`
    bool black = false; ///< a black (K) channel besides the colours, as a CMYK image has (8-bit lossless only)
};

/// A real ICC profile (Display P3) as libjxl writes it: libjxl refuses profiles it cannot parse.
QByteArray makeJxlIccProfile();

/// Writes a JPEG XL with libjxl: grey, grey+alpha, RGB or RGBA pixels; EXIF and XMP in boxes, the ICC
/// profile as the colour space (lossless only: lossy images are sRGB).
void writeJxl(const QString& path, const Pixels& pixels, const JxlSpec& spec, const Metadata& meta = {});

/// Reads a JPEG XL as stored (orientation not applied): kind "jxl lossless|lossy B-bit[ alpha][ premultiplied]
/// [ orientation N]", 8 or 16-bit samples (alpha straight), the boxes and the ICC profile of a lossless image.
Decoded decodeJxl(const QByteArray& bytes);
