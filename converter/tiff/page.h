// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "palette.h"
#include "resampler.h"
#include "tiff/tifflib.h"
#include "tiff/tifflzw.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tiffformat {

/// How a page's samples become the rows the scaler works on, and back.
enum class Route {
    Direct, ///< 8 or 16 bits per sample, resampled as they are (RGB, grey, CMYK, YCbCr, extra samples)
    Grey, ///< 2 or 4-bit grey, resampled as 8 bits and quantised back
    Palette, ///< indices, resampled as RGB and mapped back onto the page's own colour map
    Bilevel, ///< 1-bit, shrunk by area coverage and kept 1-bit
};

/// What one page (directory) is.
struct Page
{
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
    uint16_t extraCount = 0;
    std::vector<uint16_t> extra;
    uint16_t subsampling[2] = {1, 1};
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
    Route route = Route::Direct;
    RowLayout layout; ///< of the rows the scaler works on
    std::vector<uint16_t> colourMap; ///< red, green and blue, 2^bits each
    std::vector<Rgba> palette;

    bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
    /// Whether this converter codes the strips or tiles itself rather than libtiff: LZW with no
    /// differencing or with that of 8 or 16-bit samples, each byte's bits in the usual order.
    bool ownLzw() const
    {
        return compression == COMPRESSION_LZW && fillOrder == FILLORDER_MSB2LSB
            && (predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && (bits == 8 || bits == 16)));
    }
    /// What lies between the LZW coding and the samples of a strip or tile with rows of `rowBytes`.
    LzwSamples lzwSamples(size_t rowBytes, bool swapped) const
    {
        LzwSamples how;
        how.rowBytes = rowBytes;
        how.bits = bits;
        how.stride = predictor == PREDICTOR_HORIZONTAL ? (separate() ? 1 : samples) : 0;
        how.swapped = swapped;
        return how;
    }
    /// Bytes of one row with every sample interleaved, as libtiff packs a contiguous row.
    size_t packedRowBytes(uint32_t w) const { return (size_t(w) * samples * bits + 7) / 8; }
    /// Bytes of one decoded tile (of one plane of a planar page); 0 for strips.
    size_t tileBytes() const
    {
        if (!tiled)
            return 0;
        return (separate() ? size_t(tileWidth) * bits / 8 : packedRowBytes(tileWidth)) * tileHeight;
    }
};

/// The largest tile side accepted on a page smaller than it: writers pick 128 to 512 and pad a
/// small image to it. Past the image and this, a tile is refused as damaged.
constexpr uint32_t kMaxTilePadding = 1024;

/// Fails with ExitUnsupported: "WHAT TIFF images are not supported".
[[noreturn]] void unsupported(const std::string& what);

/// The value of `tag` in the current directory, or `otherwise` when it has none.
template<typename T> T field(const TiffLib& lib, TIFF* tif, uint32_t tag, T otherwise)
{
    T value = otherwise;
    if (!lib.getFieldDefaulted(tif, tag, &value))
        return otherwise;
    return value;
}

/// The current directory of `in` as a page; fails on a page with no size or a bad tile size.
Page readPage(const TiffLib& lib, const TiffFile& in);
/// What decoding needs set on every handle that reads the page.
void prepareReading(const TiffLib& lib, TIFF* tif, const Page& p);
/// Decides how the page is scaled; refuses kinds this program does not keep.
void chooseRoute(const TiffLib& lib, const TiffFile& in, Page& p);

} // namespace tiffformat
