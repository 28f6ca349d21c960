// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "job.h"
#include "palette.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

/// giflib's text for an error code. giflib can fail without setting one
/// (a short read of a code size, say), and has no text for that.
std::string gifErrorText(int code);

class PaletteMapper;
class Resampler;
class RowPipe;

/// The colour table one output frame is written with, and its transparent entry.
struct FramePalette
{
    std::vector<Rgba> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    bool local = false; ///< written with the frame rather than taken from the global table

    /// Makes sure a transparent entry exists: the source's if it had one, else a
    /// free slot, else the entry that is closest to another (the least missed).
    void provideTransparency();
    /// The colours as the mapper sees them: the transparent entry with alpha 0.
    std::vector<Rgba> forMapping() const;
};

/// A rectangle of pixels: left and top inclusive, right and bottom exclusive.
struct Rect
{
    int left = 0, top = 0, right = 0, bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }
    Rect united(const Rect& o) const;
};

/// How one frame is to be shown, as the reader of the source knows it.
struct FrameSpec
{
    FramePalette palette;
    GraphicsControlBlock control{};
    bool transparent = false; ///< the composed canvas may have holes
    Rect changed; ///< the part of the canvas that differs from the frame before
    bool clearAfter = false; ///< the next frame may have holes where this one has colour
};

/// Writes the shrunk GIF: the screen, the loop count, then the frames. Each
/// frame is scaled whole from the composed canvas; after the first, only the
/// part the source changed is written (with a margin for the filter), so
/// animations stay small.
class GifWriter
{
public:
    /// `out` is an open giflib encoder; the writer puts the screen descriptor.
    GifWriter(GifFileType* out, const Size& size, int colourResolution, int background, const ColorMapObject* global);
    ~GifWriter();

    void putLoopCount(int loops);
    /// Writes a frame's header; its canvas rows then go to pushRow(), and
    /// endFrame() completes it.
    void beginFrame(int canvasWidth, int canvasHeight, FrameSpec spec);
    void pushRow(const uint8_t* rgba);
    void endFrame();

private:
    void writeRow(const uint8_t* rgba);
    void check(int status) const;

    GifFileType* m_out;
    Size m_size;
    std::unique_ptr<PaletteMapper> m_mapper;
    std::vector<Rgba> m_mapperColours;
    std::unique_ptr<Resampler> m_resampler;
    int m_transparent = NO_TRANSPARENT_COLOR;
    Rect m_rect; ///< the part of the output this frame writes
    int m_row = 0; ///< the next output row
    std::vector<uint8_t> m_indices;
    bool m_started = false; ///< a frame was written: the next is drawn over it
    Rect m_cleared; ///< what the last frame's disposal clears
    // Last, so that it is destroyed first: its thread runs writeRow(), which
    // uses the members above, until the pipe joins it.
    std::unique_ptr<RowPipe> m_pipe;
};
