// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/reader.h"

#include "job.h"

#include <algorithm>
#include <cstring>

namespace tiffformat {

// A band is one strip or one row of tiles. For a planar page it holds each plane's rows one after
// another, plane by plane, and `next` interleaves them into m_row.
RowReader::RowReader(const TiffLib& lib, const TiffFile& in, const Page& p)
    : m_lib(lib), m_in(in), m_page(p), m_planes(p.separate() ? p.samples : 1),
      m_bandRows(p.tiled ? p.tileHeight : p.rowsPerStrip),
      m_planeRowBytes(p.separate() ? size_t(p.width) * p.bits / 8 : p.packedRowBytes(p.width)),
      m_row(p.packedRowBytes(p.width))
{
    // Tiles are decoded into m_chunk and then copied into the band. Strips need no such buffer.
    const uint64_t chunk = p.tiled ? lib.tileSize(in.get()) : 0; // strips are read straight into the band
    if (p.tiled && chunk == 0)
        in.fail(ExitBadInput, "corrupt TIFF data");
    // The band and the tile buffer are checked together, as one sum, before either is allocated.
    checkBufferSize((long long)m_planeRowBytes * m_bandRows * m_planes + (long long)chunk);
    m_chunk.resize(size_t(chunk));
    m_band.resize(m_planeRowBytes * m_bandRows * m_planes);
    // The file size is only needed for readLzw's bounds checks.
    if (p.ownLzw())
        m_fileSize = in.fileSize();
}

const uint8_t* RowReader::next()
{
    // A band is read whenever m_y lands on a band boundary. This includes the first call after
    // skipTo, which always sets m_y to one.
    if (m_y % m_bandRows == 0)
        readBand(m_y);
    const size_t inBand = m_y % m_bandRows;
    ++m_y;
    if (m_planes == 1)
        return &m_band[inBand * m_planeRowBytes];
    // Sample x of plane k goes to position x·planes+k. For three 16-bit planes, sample x of plane
    // 2 lands at byte (3x+2)·2.
    const size_t bytes = m_page.bits / 8;
    for (size_t plane = 0; plane < m_planes; ++plane) {
        const uint8_t* from = &m_band[(plane * m_bandRows + inBand) * m_planeRowBytes];
        for (size_t x = 0; x < m_page.width; ++x)
            std::memcpy(&m_row[(x * m_planes + plane) * bytes], from + x * bytes, bytes);
    }
    return m_row.data();
}

void RowReader::readBand(uint32_t top)
{
    // The last band may be short: with a height of 1000 and 64 rows per strip, the band at 960 has
    // 40 rows.
    const uint32_t rows = std::min(m_bandRows, m_page.height - top);
    for (uint16_t plane = 0; plane < m_planes; ++plane) {
        uint8_t* band = &m_band[size_t(plane) * m_bandRows * m_planeRowBytes];
        if (!m_page.tiled) {
            const uint32_t strip = m_lib.computeStrip(m_in.get(), top, plane);
            const size_t want = rows * m_planeRowBytes;
            // Own LZW decoding is tried first. On false, libtiff decodes the same strip, and a
            // short result fails.
            if (!readLzw(strip, band, want, m_planeRowBytes)
                && m_lib.readEncodedStrip(m_in.get(), strip, band, tmsize_t(want)) < tmsize_t(want))
                m_in.fail(ExitBadInput, "corrupt TIFF data");
            continue;
        }
        const size_t tileRowBytes =
            m_planes == 1 ? m_page.packedRowBytes(m_page.tileWidth) : size_t(m_page.tileWidth) * m_page.bits / 8;
        for (uint32_t x = 0; x < m_page.width; x += m_page.tileWidth) {
            const uint32_t tile = m_lib.computeTile(m_in.get(), x, top, 0, plane);
            if (!readLzw(tile, m_chunk.data(), m_chunk.size(), tileRowBytes)
                && m_lib.readEncodedTile(m_in.get(), tile, m_chunk.data(), tmsize_t(m_chunk.size())) < 0)
                m_in.fail(ExitBadInput, "corrupt TIFF data");
            // Tile widths are multiples of 16, so every tile starts on a whole byte.
            const size_t offset = size_t(x) * (m_planes == 1 ? m_page.samples : 1) * m_page.bits / 8;
            // The last tile column is clipped to the row's end. With width 100, 64-wide tiles and
            // one 8-bit sample, the second tile starts at byte 64 and copies 36 of its 64 bytes.
            const size_t bytes = std::min(tileRowBytes, m_planeRowBytes - offset);
            // Only the band's rows are copied, so tile rows below the image's bottom are dropped.
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band + r * m_planeRowBytes + offset, &m_chunk[r * tileRowBytes], bytes);
        }
    }
}

bool RowReader::readLzw(uint32_t index, uint8_t* out, size_t bytes, size_t rowBytes)
{
    if (!m_page.ownLzw())
        return false;
    TIFF* tif = m_in.get();
    const uint64_t offset = m_lib.strileOffset(tif, index), count = m_lib.strileByteCount(tif, index);
    // Missing, past the end, longer than any sensible coding of it, or so large that holding it
    // beside the decoded strip would pass the memory the page may take: libtiff's to judge.
    if (offset == 0 || count == 0 || offset > m_fileSize || count > m_fileSize - offset
        || count > std::min<uint64_t>(bytes * 2 + 64, kMaxCodedChunkBytes))
        return false;
    m_raw.resize(size_t(count));
    const tmsize_t got = m_page.tiled ? m_lib.readRawTile(tif, index, m_raw.data(), tmsize_t(count))
                                      : m_lib.readRawStrip(tif, index, m_raw.data(), tmsize_t(count));
    // A short raw read fails outright rather than falling back to libtiff.
    if (got != tmsize_t(count))
        m_in.fail(ExitBadInput, "corrupt TIFF data");
    // Data the decoder rejects goes back to libtiff. Otherwise the decoded bytes are turned into
    // samples using the page's differencing stride and the file's byte order.
    if (!lzwDecode(m_raw.data(), m_raw.size(), out, bytes))
        return false;
    lzwSamplesFromFile(out, bytes, m_page.lzwSamples(rowBytes, m_lib.isByteSwapped(tif)));
    return true;
}

std::vector<std::unique_ptr<TiffFile>> openReaders(const TiffLib& lib, const TiffFile& in, int fd, const Page& p,
                                                   int threads)
{
    // Each additional handle is opened on the same descriptor. If it does not start at the main
    // handle's directory, it is moved there by offset.
    const uint64_t directory = lib.currentDirOffset(in.get());
    std::vector<std::unique_ptr<TiffFile>> readers;
    for (int k = 1; k < threads; ++k) {
        readers.push_back(std::make_unique<TiffFile>(lib, fd, "r", ExitBadInput));
        TiffFile& reader = *readers.back();
        if (lib.currentDirOffset(reader.get()) != directory && !lib.setSubDirectory(reader.get(), directory))
            reader.fail(ExitBadInput, "corrupt TIFF data");
        prepareReading(lib, reader.get(), p);
    }
    return readers;
}

} // namespace tiffformat
