// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/chunks.h"

#include "failure.h"

#include <algorithm>
#include <cstring>

namespace tiffformat {

// Cuts a page's rows into the strips or tiles libtiff numbers and writes them, possibly from
// several threads. Each ChunkEncoder holds one band of rows. When a band's last row is done, it
// asks Chunks to copy out each chunk of that band, splitting interleaved samples into planes for a
// separate-plane page. It encodes each chunk with its LZW coder or through a TIFF in memory. It
// then hands the bytes to the shared OrderedWriter, which writes them raw in index order under its
// lock.
Chunks::Chunks(const TiffLib& lib, TIFF* to, const Page& o, size_t rowBytes)
    : m_page(o), m_planes(o.separate() ? o.samples : 1), m_sampleBytes(o.bits / 8u),
      m_planeRowBytes(m_planes == 1 ? rowBytes : size_t(o.width) * m_sampleBytes)
{
    m_bandRows = o.tiled ? o.tileHeight : field<uint32_t>(lib, to, TIFFTAG_ROWSPERSTRIP, o.height);
    m_chunkRowBytes = !o.tiled ? m_planeRowBytes
        : m_planes == 1        ? o.packedRowBytes(o.tileWidth)
                               : size_t(o.tileWidth) * m_sampleBytes;
    m_chunkWidth = o.tiled ? o.tileWidth : o.width;
    // Rounded up: width 1000 with 256-wide tiles gives 4 across, the last reaching past the page.
    m_across = (o.width + m_chunkWidth - 1) / m_chunkWidth;
    m_bands = (o.height + m_bandRows - 1) / m_bandRows;
}

size_t Chunks::fill(uint32_t index, uint8_t* chunk, const Rows& rowAt) const
{
    // With 4 across and 3 bands, index 17 is plane 1, band 1, column 1.
    const uint32_t plane = index / (m_bands * m_across), top = index / m_across % m_bands * m_bandRows,
                   left = index % m_across * m_chunkWidth;
    // The last band may hold fewer rows than bandRows.
    const uint32_t rows = std::min(m_bandRows, m_page.height - top);
    // Zeroed so a tile's area past the page's right or bottom edge is zero.
    std::memset(chunk, 0, bufferBytes());
    const size_t offset = m_planes == 1 ? m_page.packedRowBytes(left) : size_t(left) * m_sampleBytes;
    // The rightmost chunk copies only what is left of the row.
    const size_t bytes = std::min(m_chunkRowBytes, m_planeRowBytes - offset);
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* into = chunk + r * m_chunkRowBytes;
        const uint8_t* from = rowAt(top + r);
        if (m_planes == 1) {
            std::memcpy(into, from + offset, bytes);
            continue;
        }
        // From a pixel-interleaved row, this takes only sample `plane` of each pixel.
        for (size_t x = 0; x < bytes / m_sampleBytes; ++x)
            std::memcpy(into + x * m_sampleBytes, from + ((left + x) * m_planes + plane) * m_sampleBytes,
                        m_sampleBytes);
    }
    // A tile is always encoded whole; a strip only as many rows as it has.
    return m_page.tiled ? bufferBytes() : rows * m_chunkRowBytes;
}

tmsize_t writeEncoded(const TiffLib& lib, TIFF* to, bool tiled, uint32_t index, uint8_t* data, size_t bytes)
{
    return tiled ? lib.writeEncodedTile(to, index, data, tmsize_t(bytes))
                 : lib.writeEncodedStrip(to, index, data, tmsize_t(bytes));
}

tmsize_t writeRaw(const TiffLib& lib, TIFF* to, bool tiled, uint32_t index, std::vector<uint8_t>& bytes)
{
    return tiled ? lib.writeRawTile(to, index, bytes.data(), tmsize_t(bytes.size()))
                 : lib.writeRawStrip(to, index, bytes.data(), tmsize_t(bytes.size()));
}

void LzwChunkCoder::encode(uint8_t* chunk, size_t bytes, std::vector<uint8_t>& out)
{
    lzwSamplesToFile(chunk, bytes, m_how);
    m_encoder.encode(chunk, bytes, out);
}

bool encodesChunksApart(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: return true;
    default: return false;
    }
}

void OrderedWriter::deliver(uint32_t index, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.emplace(index, std::move(bytes));
    // Chunks arriving early wait in the map until every lower index has been written. After a
    // failure, nothing more is written.
    while (!m_failed && !m_waiting.empty() && m_waiting.begin()->first == m_next) {
        std::vector<uint8_t>& data = m_waiting.begin()->second;
        if (writeRaw(m_lib, m_out.get(), m_tiled, m_next, data) < 0) {
            m_failed = true;
            m_out.fail(ExitCannotWrite, "cannot write the TIFF");
        }
        // The entry is dropped and m_next advanced even when writing failed.
        m_waiting.erase(m_waiting.begin());
        ++m_next;
    }
}

ChunkEncoder::ChunkEncoder(const TiffLib& lib, TiffFile* encoder, LzwChunkCoder* lzw, const Chunks& chunks,
                           const Page& o, size_t rowBytes, OrderedWriter& writer)
    : m_lib(lib), m_encoder(encoder), m_lzw(lzw), m_chunks(chunks), m_rowBytes(rowBytes), m_height(o.height),
      m_tiled(o.tiled), m_writer(writer), m_rows(rowBytes * chunks.bandRows()), m_chunk(chunks.bufferBytes())
{ }

RowTarget ChunkEncoder::target()
{
    // Rows cycle through one band-sized buffer by y modulo bandRows. Each band is encoded in
    // rowDone, before the next band's rows reuse the buffer.
    return {[this](uint32_t y) { return &m_rows[y % m_chunks.bandRows() * m_rowBytes]; },
            [this](uint32_t y) { rowDone(y); }};
}

void ChunkEncoder::rowDone(uint32_t y)
{
    // Acts only on a band's last row or the page's last row.
    if ((y + 1) % m_chunks.bandRows() != 0 && y + 1 != m_height)
        return;
    const uint32_t band = y / m_chunks.bandRows();
    const Chunks::Rows rowAt = [this](uint32_t r) { return &m_rows[r % m_chunks.bandRows() * m_rowBytes]; };
    for (uint32_t i = 0; i < m_chunks.planes() * m_chunks.across(); ++i) {
        const uint32_t plane = i / m_chunks.across();
        // The index combines plane, band and column in libtiff's order, with planes outermost.
        const uint32_t index = (plane * m_chunks.bands() + band) * m_chunks.across() + i % m_chunks.across();
        const size_t bytes = m_chunks.fill(index, m_chunk.data(), rowAt);
        std::vector<uint8_t> encoded;
        if (m_lzw) {
            m_lzw->encode(m_chunk.data(), bytes, encoded);
        } else {
            // Encoded into the TIFF in memory, then its encoded bytes are taken back out to be
            // written raw.
            if (writeEncoded(m_lib, m_encoder->get(), m_tiled, index, m_chunk.data(), bytes) < 0)
                m_encoder->fail(ExitCannotWrite, "cannot write the TIFF");
            m_encoder->takeEncoded(index, encoded);
        }
        m_writer.deliver(index, std::move(encoded));
    }
}

} // namespace tiffformat
