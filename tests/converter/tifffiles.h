// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imagecheck.h"
#include "imagefiles.h"

#include <QString>
#include <QVector>

#include <tiff.h>

struct TiffSpec
{
    int photometric = PHOTOMETRIC_RGB;
    int compression = COMPRESSION_LZW;
    int bits = 8; ///< 1, 2, 4 (grey or palette), 8, 16
    bool tiled = false; ///< 16x16 tiles, else strips of a few rows
    bool planar = false; ///< one plane per sample
    int alpha = 0; ///< 0, or the EXTRASAMPLE_ kind of the last sample
    float dpi = 0; ///< resolution in dots per inch, 0 for none
    int orientation = 1;
    bool bigEndian = false;
    int rowsPerStrip = 0; ///< of a striped TIFF; 0 for a few
    int predictor = PREDICTOR_NONE; ///< of an LZW or Deflate TIFF
};

/// Writes a TIFF with libtiff, one page per entry of `pages` (grey, RGB, CMYK samples to match
/// the photometric; palette pages use a 3-3-2 colour cube (8-bit) or a grey ramp; 1-bit pages
/// are ink where channel 0 is below half). With `meta.exif` set, the last page gets an EXIF
/// directory of its own (pixel size and date; the bytes of `meta.exif` are not used).
void writeTiff(const QString& path, const QVector<Pixels>& pages, const TiffSpec& spec, const Metadata& meta = {});
inline void writeTiff(const QString& path, const Pixels& pixels, const TiffSpec& spec, const Metadata& meta = {})
{
    writeTiff(path, QVector<Pixels>{pixels}, spec, meta);
}

/// Reads every page: kind "tiff P/B/C[ tiled][ planar][ alpha N][ predictor N]" (photometric, bits, compression),
/// samples as stored (palette and 1 to 4-bit grey expanded to 8 bits), resolution and metadata
/// (the last page's EXIF directory as `exifSummary`).
Decoded decodeTiff(const QString& path);

/// Codes packed as a TIFF LZW stream: 9 bits after a clear code (256), one more each time the
/// table reaches the next width, as a decoder counts it (an entry for each code but the first after a clear).
QByteArray packLzwCodes(const QVector<int>& codes);

/// Writes an 8-bit grey LZW TIFF of one strip whose coded bytes are `coded`, as they are.
void writeLzwStripTiff(const QString& path, int width, int height, const QByteArray& coded);
