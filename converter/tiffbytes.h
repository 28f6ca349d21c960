// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

/// The numbers of a TIFF structure that the EXIF helpers (exif.cpp on blocks in memory,
/// tiffexif.cpp on a TIFF file's own directories) read and write: one tag table and one reader
/// of the structure's byte order for both.
namespace tifftag {
constexpr uint16_t ImageWidth = 0x0100;
constexpr uint16_t ImageLength = 0x0101;
constexpr uint16_t Orientation = 0x0112;
constexpr uint16_t ExifIfd = 0x8769;
constexpr uint16_t GpsIfd = 0x8825;
constexpr uint16_t PixelXDimension = 0xA002;
constexpr uint16_t PixelYDimension = 0xA003;
constexpr uint16_t InteropIfd = 0xA005;
} // namespace tifftag

namespace tifftype {
constexpr uint16_t Ascii = 2;
constexpr uint16_t Short = 3;
constexpr uint16_t Long = 4;
} // namespace tifftype

/// Bytes of one value of a field type; 0 for a type this program does not know.
inline size_t tiffTypeSize(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1; // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8: return 2; // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18: return 8; // RATIONAL, SRATIONAL, DOUBLE, LONG8, SLONG8, IFD8
    default: return 0;
    }
}

/// Reads and writes unsigned numbers of `n` bytes in a TIFF structure's byte order ("II" or "MM").
struct TiffByteOrder
{
    bool bigEndian = false;

    uint64_t get(const uint8_t* p, size_t n) const
    {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= uint64_t(p[bigEndian ? i : n - 1 - i]) << (8 * (n - 1 - i));
        return v;
    }
    void put(uint8_t* p, size_t n, uint64_t v) const
    {
        for (size_t i = 0; i < n; ++i)
            p[bigEndian ? n - 1 - i : i] = uint8_t(v >> (8 * i));
    }
};
