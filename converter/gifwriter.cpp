// SPDX-License-Identifier: GPL-3.0-or-later
#include "gifwriter.h"

#include "failure.h"
#include "resampler.h"
#include "rowpipe.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

void FramePalette::provideTransparency()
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

std::vector<Rgba> FramePalette::forMapping() const
{
    std::vector<Rgba> result = colours;
    if (transparent >= 0 && size_t(transparent) < result.size())
        result[size_t(transparent)].a = 0;
    return result;
}

Rect Rect::united(const Rect& o) const
{
    if (empty())
        return o;
    if (o.empty())
        return *this;
    return Rect{std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

std::string gifErrorText(int code)
{
    const char* text = GifErrorString(code);
    return text ? text : "the data ends early or is damaged";
}

GifWriter::GifWriter(GifFileType* out, const Size& size, int colourResolution, int background,
                     const ColorMapObject* global)
    : m_out(out), m_size(size)
{
    EGifSetGifVersion(out, true);
    check(EGifPutScreenDesc(out, size.width, size.height, colourResolution, background, global));
}

GifWriter::~GifWriter() = default;

void GifWriter::check(int status) const
{
    if (status == GIF_ERROR)
        fail(ExitCannotWrite, std::string("cannot write the GIF (") + gifErrorText(m_out->Error) + ")");
}

void GifWriter::putLoopCount(int loops)
{
    const GifByteType id[] = "NETSCAPE2.0";
    const GifByteType data[3] = {1, GifByteType(loops & 0xFF), GifByteType(loops >> 8)};
    check(EGifPutExtensionLeader(m_out, APPLICATION_EXT_FUNC_CODE));
    check(EGifPutExtensionBlock(m_out, 11, id));
    check(EGifPutExtensionBlock(m_out, 3, data));
    check(EGifPutExtensionTrailer(m_out));
}

void GifWriter::beginFrame(int canvasWidth, int canvasHeight, FrameSpec spec)
{
    FramePalette& palette = spec.palette;
    if (spec.transparent)
        palette.provideTransparency();
    m_transparent = palette.transparent;

    // Over the picture before, only what changed is written, and what the
    // frame before cleared. An output pixel takes in source pixels up to three
    // of its own widths away (Lanczos-3), so the changed area grows by that
    // much when scaled.
    m_rect = Rect{0, 0, m_size.width, m_size.height};
    if (m_started) {
        const double sx = double(m_size.width) / canvasWidth, sy = double(m_size.height) / canvasHeight;
        const int mx = 1 + int(std::ceil(3 * std::max(1.0, sx))), my = 1 + int(std::ceil(3 * std::max(1.0, sy)));
        const Rect& c = spec.changed;
        Rect scaled{std::max(0, int(c.left * sx) - mx), std::max(0, int(c.top * sy) - my),
                    std::min(m_size.width, int(std::ceil(c.right * sx)) + mx),
                    std::min(m_size.height, int(std::ceil(c.bottom * sy)) + my)};
        if (c.empty())
            scaled = Rect{};
        m_rect = scaled.united(m_cleared);
        if (m_rect.empty()) // nothing changed: one pixel keeps the frame and its delay
            m_rect = Rect{0, 0, 1, 1};
    }
    m_started = true;
    m_cleared = spec.clearAfter ? m_rect : Rect{};
    // Drawing over a picture cannot make a pixel transparent, so a frame whose
    // successor may have holes is cleared after it is shown; the next frame
    // then repaints the cleared part.
    GraphicsControlBlock gcb = spec.control;
    gcb.DisposalMode = spec.clearAfter ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    gcb.TransparentColor = palette.transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    check(EGifPutExtension(m_out, GRAPHICS_EXT_FUNC_CODE, int(length), extension));
    ColorMapObject* local = nullptr;
    if (palette.local) {
        std::vector<GifColorType> colours;
        for (const Rgba& p : palette.colours)
            colours.push_back(GifColorType{p.r, p.g, p.b});
        local = GifMakeMapObject(int(colours.size()), colours.data());
        if (!local)
            throw std::bad_alloc();
    }
    // giflib replaces the last frame's colour table only by another one, and
    // drops it without freeing it when this frame has none.
    if (!local && m_out->Image.ColorMap) {
        GifFreeMapObject(m_out->Image.ColorMap);
        m_out->Image.ColorMap = nullptr;
    }
    const int status = EGifPutImageDesc(m_out, m_rect.left, m_rect.top, m_rect.right - m_rect.left,
                                        m_rect.bottom - m_rect.top, false, local);
    GifFreeMapObject(local);
    check(status);

    const std::vector<Rgba> colours = palette.forMapping();
    if (!m_mapper || colours != m_mapperColours) {
        m_mapper = std::make_unique<PaletteMapper>(colours);
        m_mapperColours = colours;
    }
    m_indices.resize(size_t(m_size.width));
    m_row = m_rect.top;
    // Palette mapping and LZW coding take about as long as decoding and
    // resampling, so large frames do them on a second core.
    const long long written = (long long)(m_rect.right - m_rect.left) * (m_rect.bottom - m_rect.top);
    if (written >= kPipeMinimumPixels)
        m_pipe = std::make_unique<RowPipe>(size_t(m_size.width) * 4, [this](const uint8_t* row) { writeRow(row); });
    RowLayout layout;
    layout.width = canvasWidth;
    layout.height = canvasHeight;
    layout.channels = 4;
    layout.alpha = spec.transparent; // an opaque canvas needs no premultiplying
    m_resampler = std::make_unique<Resampler>(layout, m_size.width, m_size.height, [this](const void* row) {
        if (m_pipe)
            m_pipe->push(row);
        else
            writeRow(static_cast<const uint8_t*>(row));
    });
    m_resampler->restrictTo(m_rect.left, m_rect.top, m_rect.right, m_rect.bottom);
}

void GifWriter::pushRow(const uint8_t* rgba)
{
    m_resampler->push(rgba);
}

void GifWriter::writeRow(const uint8_t* row)
{
    const int y = m_row++;
    if (y < m_rect.top || y >= m_rect.bottom)
        return;
    for (int x = m_rect.left; x < m_rect.right; ++x) {
        const uint8_t* p = row + size_t(x) * 4;
        // GIF transparency is all or nothing: half-covered pixels decide by their
        // alpha. Over the picture before, a transparent pixel keeps what is shown.
        m_indices[size_t(x)] =
            p[3] < 128 && m_transparent >= 0 ? uint8_t(m_transparent) : m_mapper->nearest(Rgba{p[0], p[1], p[2], 255});
    }
    check(EGifPutLine(m_out, &m_indices[size_t(m_rect.left)], m_rect.right - m_rect.left));
}

void GifWriter::endFrame()
{
    if (m_pipe)
        m_pipe->finish();
    m_pipe.reset();
    m_resampler.reset();
}
