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

/// Reads every page: kind "tiff P/B/C[ tiled][ planar][ alpha N]" (photometric, bits, compression),
/// samples as stored (palette and 1 to 4-bit grey expanded to 8 bits), resolution and metadata
/// (the last page's EXIF directory as `exifSummary`).
Decoded decodeTiff(const QString& path);
