// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <vector>

/// What a JPEG's APP1 marker (and some WebP and HEIF writers) put before the TIFF structure.
constexpr char kExifPrefix[] = "Exif\0\0";
constexpr size_t kExifPrefixSize = 6;

/// kExifPrefixSize when the block starts with "Exif\0\0", else 0: where its TIFF structure starts.
size_t exifPrefixLength(const unsigned char* data, size_t size);

/// Where the TIFF structure starts in the payload of an "Exif" box (JPEG XL) or item (HEIF):
/// past the four bytes that give its offset, and past an "Exif\0\0" prefix some writers add.
/// 0 when the offset points outside the payload.
size_t exifBoxStart(const unsigned char* data, size_t size);

/// Rewrites the pixel-size tags (ImageWidth/ImageLength and PixelXDimension/
/// PixelYDimension) of an EXIF block in place, so that they give the new size.
/// The block may start with "Exif\0\0" or directly with the TIFF header;
/// anything malformed is left as it is.
void updateExifPixelSize(unsigned char* data, size_t size, int width, int height);

/// Sets the Orientation tag of IFD0, where the block has one, to `orientation`
/// (1: the pixels are stored as they are shown); anything malformed is left as it is.
void setExifOrientation(unsigned char* data, size_t size, int orientation);

/// The EXIF orientation (1 to 8), or 0 when the block has none or is malformed.
int exifOrientation(const unsigned char* data, size_t size);

/// True for the orientations (5 to 8) that show the picture with its sides swapped.
inline bool isQuarterTurn(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

/// An EXIF block that keeps only the orientation of the given one (so the
/// picture still shows upright), in the same form ("Exif\0\0" prefix or not);
/// empty when there is no orientation to keep.
std::vector<unsigned char> strippedExif(const unsigned char* data, size_t size);
