// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "job.h"
#include "formats.h"
#include "tiff/page.h"

namespace tiffformat {

/// Sets the output directory's tags for page `p` shrunk to `o`: the source's kind and
/// compression, the new size, the resolution that keeps the physical size, and the descriptive
/// tags and metadata.
void setUpDirectory(const TiffLib& lib, const Job& job, const TiffFile& in, TiffFile& out, const Page& p,
                    const Page& o);

/// The metadata an output in another format carries: the ICC profile, XMP, and the page's EXIF
/// and GPS directories with its descriptive tags, as an EXIF block whose orientation is 1 (the
/// pixels are written upright), its pixel-size tags giving `width` and `height`.
CarriedMetadata carriedMetadata(const TiffLib& lib, const Job& job, const TiffFile& in, int width, int height);

} // namespace tiffformat
