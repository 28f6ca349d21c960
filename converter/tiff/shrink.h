// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "job.h"
#include "tiff/page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tiffformat {

/// The shrunk page in memory as packed contiguous rows, written out strip by strip or tile by tile.
struct OutputImage
{
    Page page; ///< the output's layout
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;

    uint8_t* row(uint32_t y) { return &pixels[y * rowBytes]; }
    const uint8_t* row(uint32_t y) const { return &pixels[y * rowBytes]; }
};

/// Scales the page into the output's current directory, whose tags are set. A large page is cut
/// into bands of output rows, one per thread, each read through its own libtiff handle on the
/// same file: strips and tiles decode independently, and only the strip under a cut is read
/// twice. Where libtiff encodes strips (or tiles) apart, each thread also encodes its own into a
/// TIFF in memory set up as the output is, and they are written raw in order; else the shrunk
/// page is held whole and written by this thread.
void shrinkPage(const TiffLib& lib, const Job& job, const TiffFile& in, TiffFile& out, const std::string& mode,
                const Page& p, const OutputImage& shape);

} // namespace tiffformat
