#pragma once

#include <cstddef>

/// Rewrites the pixel-size tags (ImageWidth/ImageLength and PixelXDimension/
/// PixelYDimension) of an EXIF block in place, so that they give the new size.
/// The block may start with "Exif\0\0" or directly with the TIFF header;
/// anything malformed is left as it is.
void updateExifPixelSize(unsigned char* data, size_t size, int width, int height);


/// Sets the Orientation tag of IFD0, where the block has one, to `orientation`
/// (1: the pixels are stored as they are shown); anything malformed is left as it is.
void setExifOrientation(unsigned char* data, size_t size, int orientation);
