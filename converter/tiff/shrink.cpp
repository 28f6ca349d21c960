// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/shrink.h"

#include "rowpipe.h"
#include "tiff/chunks.h"
#include "tiff/reader.h"
#include "tiff/scale.h"
#include "tiff/tags.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace tiffformat {

namespace {

/// The most threads a page is worked on with: LZW and Deflate, as libtiff decodes and encodes
/// them, run on one core each, so a large page is split across the cores.
int threadCount()
{
    // Asked once: the answer is read from /sys, which thousands of small pages would do as often.
    static const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    return threads;
}

/// Below this many source pixels a page is worked on by one thread: starting more costs more than it saves.
constexpr long long kThreadMinimumPixels = 1 << 18;
/// The most memory the strips (or rows of tiles) that the threads hold at once may take together.
constexpr long long kThreadBandBytes = 64LL << 20;

/// How many threads read and scale the page: one per core when the page is large enough to pay
/// for them and each thread gets several strips (or rows of tiles) of its own to decode, holding
/// one at a time; else one (a page of a few huge strips, a 1-bit page).
int readingThreads(const Page& p, uint32_t outHeight)
{
    const uint32_t bandRows = p.tiled ? p.tileHeight : p.rowsPerStrip;
    const uint32_t bands = (p.height + bandRows - 1) / bandRows;
    // What each reading thread holds: a strip or row of tiles of the page, and a tile.
    const long long bandBytes = (long long)p.packedRowBytes(p.width) * bandRows + (long long)p.tileBytes();
    const int threads = std::min<int>(threadCount(), int(outHeight));
    if (p.route == Route::Bilevel || (long long)p.width * p.height < kThreadMinimumPixels
        || bands < uint32_t(4 * threads) || bandBytes * threads > kThreadBandBytes)
        return 1;
    return threads;
}

} // namespace

void shrinkPage(const TiffLib& lib, const Job& job, const TiffFile& in, TiffFile& out, const std::string& mode,
                const Page& p, const OutputImage& shape)
{
    const Page& o = shape.page;
    const Chunks chunks(lib, out.get(), o, shape.rowBytes);
    const int threads = readingThreads(p, o.height);
    const long long pageBytes = (long long)shape.rowBytes * o.height;
    // Encoded strips wait for their turn in memory: at most the encoded page, which LZW may make
    // half again as large as its pixels.
    const bool encodeApart = threads > 1 && encodesChunksApart(p.compression) && chunks.bands() >= uint32_t(threads)
        && (long long)o.width * o.height >= kThreadMinimumPixels && pageBytes * 3 / 2 <= kMaxBufferBytes;
    OutputImage image = shape;
    if (!encodeApart) {
        checkBufferSize(pageBytes);
        image.pixels.resize(size_t(pageBytes));
    }
    const std::vector<std::unique_ptr<TiffFile>> readers = openReaders(lib, in, fileno(job.input), p, threads);
    const LzwSamples lzwHow = o.lzwSamples(chunks.chunkRowBytes(), lib.isByteSwapped(out.get()));
    std::vector<std::unique_ptr<TiffFile>> encoders;
    for (int k = 0; encodeApart && !o.ownLzw() && k < threads; ++k) {
        encoders.push_back(std::make_unique<TiffFile>(lib, mode.c_str()));
        setUpDirectory(lib, job, in, *encoders.back(), p, image.page);
        if (!o.tiled)
            lib.setField(encoders.back()->get(), TIFFTAG_ROWSPERSTRIP, chunks.bandRows());
    }
    // Bands end on whole strips (or rows of tiles) of the output when each thread encodes its own.
    auto bandTop = [&](int k) {
        return encodeApart ? std::min(o.height, uint32_t(uint64_t(chunks.bands()) * k / threads) * chunks.bandRows())
                           : uint32_t(uint64_t(o.height) * k / threads);
    };
    OrderedWriter writer(lib, out, o.tiled);
    runThreads(threads, [&](int k) {
        RowReader reader(lib, k == 0 ? in : *readers[size_t(k - 1)], p);
        std::unique_ptr<ChunkEncoder> encoder;
        std::unique_ptr<LzwChunkCoder> lzw;
        RowTarget target{[&](uint32_t y) { return image.row(y); }, [](uint32_t) {}};
        if (encodeApart) {
            if (o.ownLzw())
                lzw = std::make_unique<LzwChunkCoder>(lzwHow);
            TiffFile* inMemory = o.ownLzw() ? nullptr : encoders[size_t(k)].get();
            encoder = std::make_unique<ChunkEncoder>(lib, inMemory, lzw.get(), chunks, o, shape.rowBytes, writer);
            target = encoder->target();
        }
        scaleRows(reader, p, o, bandTop(k), bandTop(k + 1), target);
    });
    if (encodeApart)
        return;
    const Chunks::Rows rowAt = [&](uint32_t y) { return image.row(y); };
    std::vector<uint8_t> chunk(chunks.bufferBytes()), encoded;
    LzwChunkCoder lzw(lzwHow);
    for (uint32_t index = 0; index < chunks.count(); ++index) {
        const size_t bytes = chunks.fill(index, chunk.data(), rowAt);
        if (o.ownLzw())
            lzw.encode(chunk.data(), bytes, encoded);
        const tmsize_t written = o.ownLzw() ? writeRaw(lib, out.get(), o.tiled, index, encoded)
                                            : writeEncoded(lib, out.get(), o.tiled, index, chunk.data(), bytes);
        if (written < 0)
            out.fail(ExitCannotWrite, "cannot write the TIFF");
    }
}

} // namespace tiffformat
