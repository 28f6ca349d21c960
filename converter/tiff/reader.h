// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tiff/page.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tiffformat {

/// The most coded bytes of one strip or tile this converter reads and decodes itself.
constexpr uint64_t kMaxCodedChunkBytes = 64 << 20;

/// Hands out a page's rows top to bottom, as contiguous packed rows, reading one strip or
/// one row of tiles at a time (planes of a planar page are interleaved on the way).
class RowReader
{
public:
    RowReader(const TiffLib& lib, const TiffFile& in, const Page& p);

    /// Starts at the strip or row of tiles that holds `row` rather than at the top; returns its first row.
    uint32_t skipTo(uint32_t row)
    {
        m_y = row / m_bandRows * m_bandRows;
        return m_y;
    }

    /// The next packed row.
    const uint8_t* next();

private:
    void readBand(uint32_t top);
    /// Reads strip or tile `index` raw and decodes it here, `bytes` of it; false leaves it to
    /// libtiff, which then reads it as it always has and is the judge of damaged data.
    bool readLzw(uint32_t index, uint8_t* out, size_t bytes, size_t rowBytes);

    const TiffLib& m_lib;
    const TiffFile& m_in;
    const Page& m_page;
    uint16_t m_planes;
    uint32_t m_bandRows;
    size_t m_planeRowBytes;
    std::vector<uint8_t> m_chunk, m_band, m_row, m_raw;
    uint32_t m_y = 0;
    uint64_t m_fileSize = 0;
};

/// Libtiff handles on the page for the threads after the first, which reads through `in`.
/// Opened here, one after the other, so that a file that cannot be opened twice fails as it always does.
std::vector<std::unique_ptr<TiffFile>> openReaders(const TiffLib& lib, const TiffFile& in, int fd, const Page& p,
                                                   int threads);

} // namespace tiffformat
