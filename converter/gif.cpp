#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "palette.h"
#include "resampler.h"
#include "rowpipe.h"

#include <algorithm>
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
struct Codecs {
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
            fail(ExitBadInput, std::string("corrupt GIF data (") + GifErrorString(in->Error) + ")");
    }
    void checkOut(int status) const
    {
        if (status == GIF_ERROR)
            fail(ExitCannotWrite, std::string("cannot write the GIF (") + GifErrorString(out->Error) + ")");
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

/// The colour table one output frame is written with, and its transparent entry.
struct FramePalette {
    std::vector<Rgba> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    bool local = false; ///< written with the frame rather than taken from the global table

    /// Makes sure a transparent entry exists: the source's if it had one, else a
    /// free slot, else the entry that is closest to another (the least missed).
    void provideTransparency()
    {
        if (transparent >= 0 && transparent < int(colours.size()))
            return;
        local = true;
        if (colours.size() < 256) {
            transparent = int(colours.size());
            size_t size = 2;
            while (size < colours.size() + 1)
                size *= 2;
            colours.resize(size, Rgba{0, 0, 0, 255});
            return;
        }
        int best = int(colours.size()) - 1, bestDistance = 1 << 30;
        for (int i = 0; i < int(colours.size()); ++i)
            for (int j = 0; j < int(colours.size()); ++j) {
                if (i == j)
                    continue;
                const int dr = colours[i].r - colours[j].r, dg = colours[i].g - colours[j].g,
                          db = colours[i].b - colours[j].b;
                const int d = dr * dr + dg * dg + db * db;
                if (d < bestDistance)
                    bestDistance = d, best = i;
            }
        transparent = best;
    }

    std::vector<Rgba> forMapping() const
    {
        std::vector<Rgba> result = colours;
        if (transparent >= 0)
            result[size_t(transparent)].a = 0;
        return result;
    }
};

/// The animation being read: the canvas every frame is composed on.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; ///< RGBA, transparent where nothing was drawn
    std::vector<uint8_t> saved;  ///< for "restore to previous"

    uint8_t* row(int y) { return &pixels[size_t(y) * width * 4]; }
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

/// Writes everything the converter emits: header, loop count, scaled frames.
class GifWriter {
public:
    GifWriter(Codecs& c, FILE* stream, const Size& size)
        : m_c(c)
        , m_size(size)
        , m_indices(size_t(size.width))
    {
        int error = 0;
        c.out = EGifOpen(stream, writeGif, &error);
        if (!c.out)
            fail(ExitCannotWrite, std::string("cannot write the GIF (") + GifErrorString(error) + ")");
        EGifSetGifVersion(c.out, true);
        c.checkOut(EGifPutScreenDesc(c.out, size.width, size.height, c.in->SColorResolution, c.in->SBackGroundColor,
                                     c.in->SColorMap));
    }

    void putLoopCount(int loops)
    {
        const GifByteType id[] = "NETSCAPE2.0";
        const GifByteType data[3] = {1, GifByteType(loops & 0xFF), GifByteType(loops >> 8)};
        m_c.checkOut(EGifPutExtensionLeader(m_c.out, APPLICATION_EXT_FUNC_CODE));
        m_c.checkOut(EGifPutExtensionBlock(m_c.out, 11, id));
        m_c.checkOut(EGifPutExtensionBlock(m_c.out, 3, data));
        m_c.checkOut(EGifPutExtensionTrailer(m_c.out));
    }

    /// Writes a frame's header; then its canvas rows go to pushRow() and
    /// endFrame() completes it. `transparent`: the canvas may have holes.
    void beginFrame(int canvasWidth, int canvasHeight, FramePalette palette, const GraphicsControlBlock& source,
                    bool transparent)
    {
        if (transparent)
            palette.provideTransparency();
        m_palette = palette;
        GraphicsControlBlock gcb = source;
        // Every frame is written whole, so clearing it afterwards is always
        // right, and keeps transparent areas from showing the frame before.
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.TransparentColor = palette.transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        m_c.checkOut(EGifPutExtension(m_c.out, GRAPHICS_EXT_FUNC_CODE, int(length), extension));

        ColorMapObject* local = nullptr;
        if (palette.local) {
            std::vector<GifColorType> colours;
            for (const Rgba& p : palette.colours)
                colours.push_back(GifColorType{p.r, p.g, p.b});
            local = GifMakeMapObject(int(colours.size()), colours.data());
            if (!local)
                throw std::bad_alloc();
        }
        const int status = EGifPutImageDesc(m_c.out, 0, 0, m_size.width, m_size.height, false, local);
        GifFreeMapObject(local);
        m_c.checkOut(status);

        const std::vector<Rgba> colours = palette.forMapping();
        if (!m_mapper || colours.size() != m_mapperColours.size()
            || std::memcmp(colours.data(), m_mapperColours.data(), colours.size() * sizeof(Rgba)) != 0) {
            m_mapper = std::make_unique<PaletteMapper>(colours);
            m_mapperColours = colours;
        }
        // Mapping to the palette and LZW coding take about as long as decoding
        // and resampling, so large frames do them on a second core.
        if ((long long)m_size.width * m_size.height >= kPipeMinimumPixels)
            m_pipe = std::make_unique<RowPipe>(size_t(m_size.width) * 4, [this](const uint8_t* row) { writeRow(row); });
        RowLayout layout;
        layout.width = canvasWidth;
        layout.height = canvasHeight;
        layout.channels = 4;
        layout.alpha = transparent; // an opaque canvas needs no premultiplying
        m_resampler = std::make_unique<Resampler>(layout, m_size.width, m_size.height, [this](const void* row) {
            if (m_pipe)
                m_pipe->push(row);
            else
                writeRow(static_cast<const uint8_t*>(row));
        });
    }

    void pushRow(const uint8_t* rgba) { m_resampler->push(rgba); }

    void endFrame()
    {
        if (m_pipe)
            m_pipe->finish();
        m_pipe.reset();
        m_resampler.reset();
    }

private:
    void writeRow(const uint8_t* row)
    {
        for (int x = 0; x < m_size.width; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            // GIF transparency is all or nothing: half-covered pixels decide by their alpha.
            m_indices[size_t(x)] = p[3] < 128 && m_palette.transparent >= 0
                ? uint8_t(m_palette.transparent)
                : m_mapper->nearest(Rgba{p[0], p[1], p[2], 255});
        }
        m_c.checkOut(EGifPutLine(m_c.out, m_indices.data(), m_size.width));
    }

    Codecs& m_c;
    Size m_size;
    std::vector<GifPixelType> m_indices;
    FramePalette m_palette;
    std::unique_ptr<PaletteMapper> m_mapper;
    std::vector<Rgba> m_mapperColours;
    std::unique_ptr<Resampler> m_resampler;
    std::unique_ptr<RowPipe> m_pipe;
};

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

} // namespace

void convertGif(Job& job)
{
    Codecs c;
    int error = 0;
    c.in = DGifOpen(job.input, readGif, &error);
    if (!c.in)
        fail(ExitBadInput, std::string("corrupt GIF data (") + GifErrorString(error) + ")");
    const Size target = job.targetSize(c.in->SWidth, c.in->SHeight);

    Canvas canvas;
    canvas.width = c.in->SWidth;
    canvas.height = c.in->SHeight;
    checkBufferSize((long long)canvas.width * canvas.height * 4);
    canvas.pixels.assign(size_t(canvas.width) * canvas.height * 4, 0);
    std::unique_ptr<GifWriter> writer;
    GraphicsControlBlock gcb = noControl();
    int loops = -1;
    int previousDisposal = DISPOSAL_UNSPECIFIED;
    GifImageDesc previous{};
    long long composedPixels = 0;
    int frames = 0;

    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(c.in, &type) == GIF_ERROR) {
            // Many GIFs end without the trailer byte; a complete last frame is enough.
            if (frames > 0 && c.in->Error == D_GIF_ERR_READ_FAILED)
                break;
            c.checkIn(GIF_ERROR);
        }
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            readExtension(c, gcb, loops);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            fail(ExitBadInput, "corrupt GIF data (unknown record)");

        c.checkIn(DGifGetImageDesc(c.in));
        const GifImageDesc& d = c.in->Image;
        checkPixelLimit(std::max(d.Width, 1), std::max(d.Height, 1), "frame");
        composedPixels += (long long)canvas.width * canvas.height;
        if (composedPixels > 4 * kMaxPixels)
            fail(ExitTooLarge, "the animation is too large (too many frames for its size)");

        if (previousDisposal == DISPOSE_BACKGROUND)
            canvas.clear(previous.Left, previous.Top, previous.Width, previous.Height);
        else if (previousDisposal == DISPOSE_PREVIOUS && !canvas.saved.empty())
            canvas.pixels = canvas.saved;
        if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            canvas.saved = canvas.pixels;

        FramePalette palette;
        palette.colours = coloursOf(d.ColorMap ? d.ColorMap : c.in->SColorMap);
        palette.local = d.ColorMap != nullptr || c.in->SColorMap == nullptr;
        palette.transparent = gcb.TransparentColor;
        // A hole can only remain where the canvas had one and this frame may
        // not paint: decided before decoding, so rows can stream through.
        const bool covers = d.Left == 0 && d.Top == 0 && d.Width >= canvas.width && d.Height >= canvas.height;
        const bool transparent = !(covers && gcb.TransparentColor < 0) && canvas.hasTransparency();

        if (!writer) {
            writer = std::make_unique<GifWriter>(c, job.output.stream(), target);
            if (loops >= 0)
                writer->putLoopCount(loops);
        }
        writer->beginFrame(canvas.width, canvas.height, palette, gcb, transparent);
        drawFrame(c, canvas, palette.colours, gcb.TransparentColor, [&](const uint8_t* row) { writer->pushRow(row); });
        writer->endFrame();
        ++frames;
        previousDisposal = gcb.DisposalMode;
        previous = d;
        gcb = noControl();
    }
    if (frames == 0)
        fail(ExitBadInput, "the GIF has no image");
    int status = EGifCloseFile(c.out, &error);
    c.out = nullptr;
    if (status == GIF_ERROR)
        fail(ExitCannotWrite, std::string("cannot write the GIF (") + GifErrorString(error) + ")");
}
