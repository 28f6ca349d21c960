// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Rgba
{
    uint8_t r = 0, g = 0, b = 0, a = 255;

    bool operator==(const Rgba&) const = default;
};

/// Maps colours to the nearest entry of a fixed palette, so that a palette
/// image stays a palette image with its own colours after it is resampled.
class PaletteMapper
{
public:
    explicit PaletteMapper(std::vector<Rgba> palette);

    /// Maps a row of RGBA pixels to palette indices.
    void mapRow(const uint8_t* rgba, uint8_t* indices, int width);
    uint8_t nearest(Rgba colour);

private:
    uint8_t searchAll(Rgba colour) const;
    uint8_t searchOpaque(Rgba colour);
    uint8_t searchCell(int cell, Rgba colour) const;
    template<typename Search> uint8_t remembered(Rgba colour, Search&& search);
    void buildCell(int cell);

    std::vector<Rgba> m_palette;
    std::vector<uint8_t> m_distinct; ///< the first entry of each distinct colour
    int m_transparent = -1;
    std::vector<uint8_t> m_opaque; ///< indices of the fully opaque entries
    // Colours with partial alpha are searched in full, and opaque colours in
    // crowded cells; shrunk images repeat their colours, so those answers are
    // remembered.
    std::vector<uint32_t> m_cacheKeys;
    std::vector<int16_t> m_cacheValues;
    // For opaque colours the RGB cube is cut into 16x16x16 cells; each cell
    // lists only the entries that can be nearest to some colour inside it,
    // so a search looks at a handful of entries instead of 256.
    std::vector<int32_t> m_cellStart; ///< into m_candidates, -1 until the cell is first used
    std::vector<uint16_t> m_cellCount;
    std::vector<uint8_t> m_candidates;
    std::vector<int> m_scratch;
};
