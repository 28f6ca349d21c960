// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// The EXIF and GPS directories of one TIFF page, copied out of the source with everything they
/// point to, ready to be appended to the output. libtiff cannot copy a private directory whole,
/// so the bytes are moved as they are (the output has the source's byte order and classic or
/// BigTIFF form), only their offsets change.
struct TiffExif
{
    std::vector<uint8_t> bytes; ///< the directories and their data, offsets relative to the start
    std::vector<size_t> offsets; ///< where in `bytes` an offset sits (4 or 8 bytes, see `big`)
    uint64_t exifAt = 0, gpsAt = 0; ///< where each directory starts in `bytes`, 0 when absent
    bool big = false, bigEndian = false;

    bool empty() const { return exifAt == 0 && gpsAt == 0; }
};

/// Copies the directories at `exifOffset` and `gpsOffset` (0: none) of the TIFF open on `fd`,
/// with the pixel-size tags set to the new size. A damaged directory is left out.
TiffExif readTiffExif(int fd, uint64_t exifOffset, uint64_t gpsOffset, int width, int height);

/// Appends each page's directories to the finished output on `fd` and points the page's EXIF and
/// GPS tags (written by libtiff with a placeholder value) at them. False when writing fails.
bool appendTiffExif(int fd, const std::vector<TiffExif>& pages);

/// An EXIF block (the TIFF structure JPEG, PNG and WebP carry, without an "Exif\0\0" prefix)
/// that holds the copied directories under a first directory of its own with `orientation` and
/// the text tags given as (tag, value). Empty when there is nothing to carry, and for a
/// BigTIFF's directories, which no EXIF block can hold.
std::vector<uint8_t> exifBlock(const TiffExif& exif, std::vector<std::pair<uint16_t, std::string>> texts,
                               int orientation);
