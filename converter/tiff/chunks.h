// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tiff/page.h"
#include "tiff/scale.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace tiffformat {

/// The strips or tiles a page is written as, numbered as libtiff numbers them (plane by plane,
/// then top to bottom, then left to right).
class Chunks
{
public:
    using Rows = std::function<const uint8_t*(uint32_t y)>;
    Chunks(const TiffLib& lib, TIFF* to, const Page& o, size_t rowBytes);

    uint32_t count() const { return m_planes * m_bands * m_across; }
    size_t bufferBytes() const { return m_chunkRowBytes * m_bandRows; }
    /// Rows in each strip or row of tiles; how many of those the page has; chunks in each.
    uint32_t bandRows() const { return m_bandRows; }
    uint32_t bands() const { return m_bands; }
    uint32_t across() const { return m_across; }
    uint32_t planes() const { return m_planes; }
    /// Bytes of one row of a strip or tile.
    size_t chunkRowBytes() const { return m_chunkRowBytes; }

    /// Copies chunk `index` out of the page's rows into `chunk` (bufferBytes() long); returns
    /// the bytes libtiff is to encode (a last strip is short, a tile always whole).
    size_t fill(uint32_t index, uint8_t* chunk, const Rows& rowAt) const;

private:
    const Page& m_page;
    uint32_t m_planes;
    size_t m_sampleBytes, m_planeRowBytes, m_chunkRowBytes = 0;
    uint32_t m_bandRows = 1, m_chunkWidth = 1, m_across = 1, m_bands = 1;
};

/// Writes strip or tile `index` through libtiff's encoder.
tmsize_t writeEncoded(const TiffLib& lib, TIFF* to, bool tiled, uint32_t index, uint8_t* data, size_t bytes);
/// Writes strip or tile `index` as it is, already encoded.
tmsize_t writeRaw(const TiffLib& lib, TIFF* to, bool tiled, uint32_t index, std::vector<uint8_t>& bytes);

/// Codes the strips or tiles of a page whose LZW this converter codes itself, as libtiff stores
/// them: differenced and in the file's byte order where the page asks for it. One per thread.
class LzwChunkCoder
{
public:
    LzwChunkCoder(const LzwSamples& how) : m_how(how) { }
    void encode(uint8_t* chunk, size_t bytes, std::vector<uint8_t>& out);

private:
    LzwSamples m_how;
    LzwEncoder m_encoder;
};

/// True when libtiff encodes every strip or tile of this compression on its own (no state or
/// tables shared between them), so that they may be encoded apart and written raw.
bool encodesChunksApart(uint16_t compression);

/// Writes strips or tiles encoded on other threads into the output raw, in libtiff's order:
/// whoever hands in the next one writes it and those that waited for it, holding the lock,
/// so the output's handle is used by one thread at a time and the file is byte for byte the
/// one a single thread would write.
class OrderedWriter
{
public:
    OrderedWriter(const TiffLib& lib, TiffFile& out, bool tiled) : m_lib(lib), m_out(out), m_tiled(tiled) { }
    void deliver(uint32_t index, std::vector<uint8_t> bytes);

private:
    const TiffLib& m_lib;
    TiffFile& m_out;
    bool m_tiled;
    std::mutex m_mutex;
    std::map<uint32_t, std::vector<uint8_t>> m_waiting;
    uint32_t m_next = 0;
    bool m_failed = false;
};

/// One thread's rows on their way into strips or tiles: it keeps one strip (or row of tiles) of
/// rows, and when that is complete encodes it (each plane of a planar page) into its TIFF in
/// memory and hands it on.
class ChunkEncoder
{
public:
    /// Encodes through `encoder`, a TIFF in memory set up as the output is, or with `lzw` when
    /// this converter codes the page.
    ChunkEncoder(const TiffLib& lib, TiffFile* encoder, LzwChunkCoder* lzw, const Chunks& chunks, const Page& o,
                 size_t rowBytes, OrderedWriter& writer);

    RowTarget target();

private:
    void rowDone(uint32_t y);

    const TiffLib& m_lib;
    TiffFile* m_encoder;
    LzwChunkCoder* m_lzw;
    const Chunks& m_chunks;
    size_t m_rowBytes;
    uint32_t m_height;
    bool m_tiled;
    OrderedWriter& m_writer;
    std::vector<uint8_t> m_rows, m_chunk;
};

} // namespace tiffformat
