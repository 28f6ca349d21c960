// SPDX-License-Identifier: GPL-3.0-or-later
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "gifwriter.h"
#include "palette.h"
#include "rowsource.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

namespace {

// giflib is C: its callbacks must not throw, so they only move bytes and
// report short counts, which giflib turns into errors.
extern "C" int readGif(GifFileType* gif, GifByteType* data, int length)
{
    return int(std::fread(data, 1, size_t(length), static_cast<FILE*>(gif->UserData)));
}

extern "C" int writeGif(GifFileType* gif, const GifByteType* data, int length)
{
    return int(std::fwrite(data, 1, size_t(length), static_cast<FILE*>(gif->UserData)));
}

/// The reading and writing giflib objects, closed however the conversion ends.
struct Codecs
{
    GifFileType* in = nullptr;
    GifFileType* out = nullptr;

    ~Codecs()
    {
        int error = 0;
        if (out)
            EGifCloseFile(out, &error);
        if (in)
            DGifCloseFile(in, &error);
    }
    void checkIn(int status) const
    {
        if (status == GIF_ERROR)
            fail(ExitBadInput, std::string("corrupt GIF data (") + gifErrorText(in->Error) + ")");
    }
};

std::vector<Rgba> coloursOf(const ColorMapObject* map)
{
    std::vector<Rgba> colours;
    if (!map) {
        colours = {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}};
        return colours;
    }
    for (int i = 0; i < map->ColorCount; ++i)
        colours.push_back(Rgba{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255});
    return colours;
}

/// What decoding and composing one frame costs, in pixels: every pixel of a frame
/// is decoded, also where it lies off the screen, and every frame is composed on
/// the whole canvas.
long long frameWork(int width, int height, int canvasWidth, int canvasHeight)
{
    return (long long)std::max(width, 1) * std::max(height, 1) + (long long)canvasWidth * canvasHeight;
}

void checkAnimationWork(long long work)
{
    if (work > kMaxAnimationPixels)
        fail(ExitTooLarge,
             "the animation is too large (its frames add up to over " + std::to_string(kMaxAnimationPixels / 1000000)
                 + " megapixels)");
}

/// Sums the work of the frames from their descriptors alone (data blocks are
/// skipped by their lengths), so that an animation over the limit is refused
/// before its first frame is decoded rather than after. `frames` limits how many
/// are counted. Anything malformed ends the count: the decoder then reports it.
/// The file is left where it was.
long long animationWork(FILE* file, int canvasWidth, int canvasHeight, int frames)
{
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return 0;
    const auto skip = [&](long bytes) { return std::fseek(file, bytes, SEEK_CUR) == 0; };
    const auto skipBlocks = [&] {
        for (int length = std::getc(file); length > 0; length = std::getc(file))
            if (!skip(length))
                return false;
        return !std::feof(file);
    };
    const auto colourTableBytes = [](int flags) { return (flags & 0x80) ? 3L << ((flags & 7) + 1) : 0L; };
    long long work = 0;
    uint8_t screen[13];
    bool ok = std::fread(screen, 1, sizeof screen, file) == sizeof screen && skip(colourTableBytes(screen[10]));
    while (ok && frames > 0) {
        const int type = std::getc(file);
        if (type == 0x21) { // an extension: its label, then data blocks
            ok = std::getc(file) != EOF && skipBlocks();
        } else if (type == 0x2C) { // an image: its descriptor, colour table, code size, data blocks
            uint8_t d[9];
            ok = std::fread(d, 1, sizeof d, file) == sizeof d;
            if (ok) {
                work += frameWork(d[4] | d[5] << 8, d[6] | d[7] << 8, canvasWidth, canvasHeight);
                --frames;
                ok = skip(colourTableBytes(d[8])) && std::getc(file) != EOF && skipBlocks();
            }
        } else {
            ok = false; // the trailer, or damage
        }
    }
    std::fseek(file, start, SEEK_SET);
    return work;
}

/// The animation being read: the canvas every frame is composed on.
struct Canvas
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; ///< RGBA, transparent where nothing was drawn
    // For "restore to previous": only what the frame covers is kept, so a
    // small frame does not copy the whole canvas.
    Rect savedArea;
    std::vector<uint8_t> saved;

    uint8_t* row(int y) { return &pixels[size_t(y) * width * 4]; }
    Rect clipped(const Rect& r) const
    {
        return Rect{std::clamp(r.left, 0, width), std::clamp(r.top, 0, height), std::clamp(r.right, 0, width),
                    std::clamp(r.bottom, 0, height)};
    }
    void save(const Rect& area)
    {
        savedArea = clipped(area);
        const size_t rowBytes = size_t(std::max(0, savedArea.right - savedArea.left)) * 4;
        saved.resize(rowBytes * size_t(std::max(0, savedArea.bottom - savedArea.top)));
        if (saved.empty()) // a frame wholly off the screen keeps nothing
            return;
        for (int y = savedArea.top; y < savedArea.bottom; ++y)
            std::memcpy(&saved[size_t(y - savedArea.top) * rowBytes], row(y) + size_t(savedArea.left) * 4, rowBytes);
    }
    void restore()
    {
        const size_t rowBytes = size_t(std::max(0, savedArea.right - savedArea.left)) * 4;
        if (saved.empty())
            return;
        for (int y = savedArea.top; y < savedArea.bottom; ++y)
            std::memcpy(row(y) + size_t(savedArea.left) * 4, &saved[size_t(y - savedArea.top) * rowBytes], rowBytes);
    }
    void clear(int left, int top, int w, int h)
    {
        for (int y = std::max(0, top); y < std::min(height, top + h); ++y)
            for (int x = std::max(0, left); x < std::min(width, left + w); ++x)
                std::memset(&pixels[(size_t(y) * width + x) * 4], 0, 4);
    }
    bool hasTransparency() const
    {
        for (size_t i = 3; i < pixels.size(); i += 4)
            if (pixels[i] < 128)
                return true;
        return false;
    }
};

/// Reads one frame's lines onto the canvas and hands every canvas row, top to
/// bottom, to `rowDone` as soon as it is final, so that scaling can start
/// while the frame is still being decoded. Interlaced frames arrive out of
/// order and are handed over only when complete.
void drawFrame(Codecs& c, Canvas& canvas, const std::vector<Rgba>& colours, int transparent,
               const std::function<void(const uint8_t*)>& rowDone)
{
    const GifImageDesc& d = c.in->Image;
    std::vector<GifPixelType> line(size_t(std::max(d.Width, 1)));
    std::vector<int> order;
    if (d.Interlace) {
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < d.Height; y += (start == 0 ? 8 : start * 2))
                order.push_back(y);
    }
    int handed = 0; // canvas rows given to rowDone so far
    auto handUpTo = [&](int end) {
        for (; handed < std::min(end, canvas.height); ++handed)
            rowDone(canvas.row(handed));
    };
    if (!d.Interlace)
        handUpTo(d.Top);
    for (int i = 0; i < d.Height; ++i) {
        c.checkIn(DGifGetLine(c.in, line.data(), d.Width));
        const int y = d.Top + (d.Interlace ? order[size_t(i)] : i);
        if (y >= canvas.height)
            continue;
        uint8_t* row = canvas.row(y);
        for (int x = 0; x < d.Width; ++x) {
            const int cx = d.Left + x;
            const int index = line[size_t(x)];
            if (cx >= canvas.width || index == transparent || index >= int(colours.size()))
                continue;
            const Rgba& p = colours[size_t(index)];
            uint8_t* px = row + size_t(cx) * 4;
            px[0] = p.r, px[1] = p.g, px[2] = p.b, px[3] = 255;
        }
        if (!d.Interlace)
            handUpTo(y + 1);
    }
    handUpTo(canvas.height);
}

/// Counts the colours of a canvas by use, in a table indexed by colour:
/// a hash map costs several times more per pixel, and a canvas has up to
/// 2^28 of them.
class ColourCounts
{
public:
    /// The opaque colours (0xRRGGBB) of the canvas, with their uses.
    std::vector<std::pair<long, uint32_t>> count(const Canvas& canvas)
    {
        if (m_uses.empty())
            m_uses.assign(size_t(1) << 24, 0);
        std::vector<uint32_t> seen;
        for (size_t i = 0; i < canvas.pixels.size(); i += 4)
            if (canvas.pixels[i + 3] != 0) {
                const uint32_t k =
                    uint32_t(canvas.pixels[i]) << 16 | uint32_t(canvas.pixels[i + 1]) << 8 | canvas.pixels[i + 2];
                if (m_uses[k]++ == 0)
                    seen.push_back(k);
            }
        std::vector<std::pair<long, uint32_t>> result;
        for (uint32_t k : seen) {
            result.push_back({long(m_uses[k]), k});
            m_uses[k] = 0;
        }
        return result;
    }

private:
    std::vector<uint32_t> m_uses;
};

/// A colour table for a canvas that mixes colours of several tables: the
/// frame's own entries first, then the canvas's other colours, most used
/// first, as far as 256 entries (one kept free for transparency) allow.
FramePalette paletteForCanvas(const Canvas& canvas, FramePalette own, bool transparent, ColourCounts& counts)
{
    auto key = [](const Rgba& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; };
    std::vector<uint32_t> present;
    for (const Rgba& c : own.colours)
        present.push_back(key(c));
    std::sort(present.begin(), present.end());
    std::vector<std::pair<long, uint32_t>> byUse;
    for (const auto& [uses, colour] : counts.count(canvas))
        if (!std::binary_search(present.begin(), present.end(), colour))
            byUse.push_back({-uses, colour});
    if (byUse.empty())
        return own;
    std::sort(byUse.begin(), byUse.end());
    const size_t room = transparent && own.transparent < 0 ? 255 : 256;
    for (const auto& [uses, colour] : byUse) {
        if (own.colours.size() >= room)
            break;
        own.colours.push_back(Rgba{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 255});
    }
    // GIF colour tables come in powers of two.
    size_t size = 2;
    while (size < own.colours.size())
        size *= 2;
    own.colours.resize(size, own.colours.back());
    own.local = true;
    return own;
}

GraphicsControlBlock noControl()
{
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    return gcb;
}

/// Reads an extension; notes the frame control and the loop count, skips the rest.
void readExtension(Codecs& c, GraphicsControlBlock& gcb, int& loops)
{
    int code = 0;
    GifByteType* block = nullptr;
    c.checkIn(DGifGetExtension(c.in, &code, &block));
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, &gcb);
    const bool looping = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11
        && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    while (block) {
        c.checkIn(DGifGetExtensionNext(c.in, &block));
        if (looping && block && block[0] >= 3 && block[1] == 1)
            loops = block[2] | block[3] << 8;
    }
}

/// The source read frame by frame: each frame is composed on the canvas,
/// after the previous one's disposal, and handed to the writer.
class Animation
{
public:
    Animation(Codecs& c, Job& job, const Size& target) : m_c(c), m_job(job), m_target(target)
    {
        m_canvas.width = c.in->SWidth;
        m_canvas.height = c.in->SHeight;
        m_canvasBytes = (long long)m_canvas.width * m_canvas.height * 4;
        checkBufferSize(m_canvasBytes);
        m_canvas.pixels.assign(size_t(m_canvas.width) * m_canvas.height * 4, 0);
    }

    int frames() const { return m_frames; }

    /// Reads the frame whose descriptor giflib has just read.
    void addFrame(const GraphicsControlBlock& gcb, int loops)
    {
        const GifImageDesc& d = m_c.in->Image;
        checkPixelLimit(std::max(d.Width, 1), std::max(d.Height, 1), "frame");
        m_work += frameWork(d.Width, d.Height, m_canvas.width, m_canvas.height);
        checkAnimationWork(m_work);
        const Rect area{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height};
        Rect changed = area;
        if (m_frames == 0)
            changed = Rect{0, 0, m_canvas.width, m_canvas.height};
        else if (m_previousDisposal == DISPOSE_BACKGROUND || m_previousDisposal == DISPOSE_PREVIOUS)
            changed = changed.united(m_previousArea);
        if (m_previousDisposal == DISPOSE_BACKGROUND)
            m_canvas.clear(m_previousArea.left, m_previousArea.top, m_previousArea.right - m_previousArea.left,
                           m_previousArea.bottom - m_previousArea.top);
        else if (m_previousDisposal == DISPOSE_PREVIOUS)
            m_canvas.restore();
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            const Rect kept = m_canvas.clipped(area);
            checkBufferSize(m_canvasBytes + (long long)(kept.right - kept.left) * (kept.bottom - kept.top) * 4);
            m_canvas.save(kept);
        }

        FramePalette palette;
        palette.colours = coloursOf(d.ColorMap ? d.ColorMap : m_c.in->SColorMap);
        palette.local = d.ColorMap != nullptr || m_c.in->SColorMap == nullptr;
        // A transparent index past the colour table names no colour: its pixels are
        // skipped when drawn, as any index past the table is, and none is transparent.
        palette.transparent =
            gcb.TransparentColor < int(palette.colours.size()) ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
        if (m_job.writesOtherFormat(Format::Gif)) { // the canvas is what the other format gets
            drawFrame(m_c, m_canvas, palette.colours, gcb.TransparentColor, [](const uint8_t*) {});
            ++m_frames;
            return;
        }
        const bool paintsAll = d.Left == 0 && d.Top == 0 && d.Width >= m_canvas.width && d.Height >= m_canvas.height
            && gcb.TransparentColor < 0;
        // Colours of earlier frames stay on the canvas; when they came from
        // another colour table, this frame's table alone cannot show them.
        if (paintsAll)
            m_tables.clear();
        if (std::find(m_tables.begin(), m_tables.end(), palette.colours) == m_tables.end())
            m_tables.push_back(palette.colours);

        if (!m_writer)
            startWriter(loops);
        FrameSpec spec;
        spec.control = gcb;
        spec.changed = changed;
        // Drawing never makes a pixel transparent; only clearing the frame
        // afterwards, or restoring a canvas that had holes, does.
        spec.clearAfter = gcb.DisposalMode == DISPOSE_BACKGROUND
            || (gcb.DisposalMode == DISPOSE_PREVIOUS && m_canvas.hasTransparency());
        if (m_tables.size() > 1) {
            drawFrame(m_c, m_canvas, palette.colours, gcb.TransparentColor, [](const uint8_t*) {});
            spec.transparent = m_canvas.hasTransparency();
            spec.palette = paletteForCanvas(m_canvas, palette, spec.transparent, m_counts);
            m_writer->beginFrame(m_canvas.width, m_canvas.height, spec);
            for (int y = 0; y < m_canvas.height; ++y)
                m_writer->pushRow(m_canvas.row(y));
        } else {
            // A hole can only remain where the canvas had one and this frame
            // may not paint: decided before decoding, so rows stream through.
            spec.transparent = !paintsAll && m_canvas.hasTransparency();
            spec.palette = palette;
            m_writer->beginFrame(m_canvas.width, m_canvas.height, spec);
            drawFrame(m_c, m_canvas, palette.colours, gcb.TransparentColor,
                      [&](const uint8_t* row) { m_writer->pushRow(row); });
        }
        m_writer->endFrame();
        ++m_frames;
        m_previousDisposal = gcb.DisposalMode;
        m_previousArea = area;
    }

    /// The first frame as composed on the canvas, for another format.
    const Canvas& canvas() const { return m_canvas; }

private:
    void startWriter(int loops)
    {
        int error = 0;
        m_c.out = EGifOpen(m_job.output.stream(), writeGif, &error);
        if (!m_c.out)
            fail(ExitCannotWrite, std::string("cannot write the GIF (") + gifErrorText(error) + ")");
        m_writer = std::make_unique<GifWriter>(m_c.out, m_target, m_c.in->SColorResolution, m_c.in->SBackGroundColor,
                                               m_c.in->SColorMap);
        if (loops >= 0)
            m_writer->putLoopCount(loops);
    }

    Codecs& m_c;
    Job& m_job;
    Size m_target;
    Canvas m_canvas;
    std::unique_ptr<GifWriter> m_writer;
    std::vector<std::vector<Rgba>> m_tables; ///< colour tables that painted what the canvas shows
    int m_previousDisposal = DISPOSAL_UNSPECIFIED;
    Rect m_previousArea;
    ColourCounts m_counts;
    long long m_canvasBytes = 0;
    long long m_work = 0; ///< pixels decoded and composed so far
    int m_frames = 0;
};

/// Reads the records after the screen descriptor and adds every frame to the animation; with
/// `firstOnly`, stops after the first.
void readFrames(Codecs& c, Animation& animation, bool firstOnly)
{
    GraphicsControlBlock gcb = noControl();
    int loops = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(c.in, &type) == GIF_ERROR) {
            // Many GIFs end without the trailer byte; a complete last frame is enough.
            if (animation.frames() > 0 && c.in->Error == D_GIF_ERR_READ_FAILED)
                break;
            c.checkIn(GIF_ERROR);
        }
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            readExtension(c, gcb, loops);
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            c.checkIn(DGifGetImageDesc(c.in));
            animation.addFrame(gcb, loops);
            gcb = noControl();
            if (firstOnly)
                return;
        } else {
            fail(ExitBadInput, "corrupt GIF data (unknown record)");
        }
    }
    if (animation.frames() == 0)
        fail(ExitBadInput, "the GIF has no image");
}

/// Opens the GIF and refuses one whose frames (the first `frames`) would take too much work.
void openGif(Codecs& c, Job& job, int frames)
{
    int error = 0;
    c.in = DGifOpen(job.input, readGif, &error);
    if (!c.in)
        fail(ExitBadInput, std::string("corrupt GIF data (") + gifErrorText(error) + ")");
    checkAnimationWork(animationWork(job.input, c.in->SWidth, c.in->SHeight, frames));
}

/// A GIF read for another format: its first frame as composed on the canvas, as an animated
/// WebP's first frame is.
class GifSource : public RowSource
{
public:
    explicit GifSource(Job& job) : m_job(job) { openGif(m_c, job, 1); }

    Size size() const override { return Size{m_c.in->SWidth, m_c.in->SHeight}; }
    CarriedMetadata metadata() override { return {}; }
    SourceRows start(const Size& target) override
    {
        m_animation = std::make_unique<Animation>(m_c, m_job, target);
        readFrames(m_c, *m_animation, true);
        const Canvas& canvas = m_animation->canvas();
        SourceRows rows;
        rows.layout.width = canvas.width;
        rows.layout.height = canvas.height;
        rows.layout.channels = 4;
        rows.layout.alpha = canvas.hasTransparency();
        return rows;
    }
    void readRows(const RowSink& sink) override
    {
        const Canvas& canvas = m_animation->canvas();
        for (int y = 0; y < canvas.height; ++y)
            sink(&canvas.pixels[size_t(y) * canvas.width * 4]);
    }

private:
    Job& m_job;
    Codecs m_c;
    std::unique_ptr<Animation> m_animation;
};

} // namespace

std::unique_ptr<RowSource> openGifSource(Job& job)
{
    return std::make_unique<GifSource>(job);
}

void convertGif(Job& job)
{
    Codecs c;
    openGif(c, job, INT_MAX);
    Animation animation(c, job, job.targetSize(c.in->SWidth, c.in->SHeight));
    readFrames(c, animation, false);
    int error = 0;
    const int status = EGifCloseFile(c.out, &error);
    c.out = nullptr;
    if (status == GIF_ERROR)
        fail(ExitCannotWrite, std::string("cannot write the GIF (") + gifErrorText(error) + ")");
}
