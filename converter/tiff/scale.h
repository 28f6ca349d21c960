// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tiff/page.h"
#include "tiff/reader.h"

#include <cstdint>
#include <functional>

namespace tiffformat {

/// Where scaled rows go: `rowAt(y)` is where output row y is to be written, and `rowDone(y)`
/// is told once it is.
struct RowTarget
{
    std::function<uint8_t*(uint32_t y)> rowAt;
    std::function<void(uint32_t y)> rowDone;
};

/// Scales the output rows [top, bottom) of the page, reading only the strips or rows of tiles under them.
void scaleRows(RowReader& reader, const Page& p, const Page& o, uint32_t top, uint32_t bottom, const RowTarget& target);

} // namespace tiffformat
