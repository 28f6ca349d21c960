#pragma once

#include "job.h"
#include "tiff/tifflib.h"

namespace tiffformat {

/// Writes the first page as JPEG, PNG or WebP as a viewer shows it: 8-bit grey or RGB with
/// straight alpha, its orientation applied. The page streams through the scaler in its stored
/// orientation; a turned or mirrored one is then held at its shrunk size and written upright.
void writePageAsOtherFormat(const TiffLib& lib, Job& job, const TiffFile& in);

} // namespace tiffformat
