// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette.h"

#include <algorithm>

namespace {

constexpr int kCacheBits = 16;
constexpr int kCellBits = 4; // per channel
constexpr int kCellSize = 256 >> kCellBits;
constexpr int kFewCandidates = 8;

uint32_t pack(Rgba c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

int squared(int v)
{
    return v * v;
}

/// A colour as it shows over black: a nearly transparent pixel is near every
/// transparent entry, whatever colour that entry (or the pixel) is keyed to.
Rgba premultiplied(Rgba c)
{
    auto times = [&](uint8_t v) { return uint8_t((v * c.a + 127) / 255); };
    return Rgba{times(c.r), times(c.g), times(c.b), c.a};
}

} // namespace

PaletteMapper::PaletteMapper(std::vector<Rgba> palette)
    : m_palette(std::move(palette)), m_cacheKeys(size_t(1) << kCacheBits), m_cacheValues(size_t(1) << kCacheBits, -1),
      m_cellStart(size_t(1) << (3 * kCellBits), -1), m_cellCount(size_t(1) << (3 * kCellBits), 0)
{
    if (m_palette.empty())
        m_palette.push_back(Rgba{});
    if (m_palette.size() > 256)
        m_palette.resize(256);
    // A colour listed twice is searched once (the first entry wins anyway):
    // a palette of 256 equal entries would otherwise cost 256 comparisons a pixel.
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const uint32_t key = pack(m_palette[i]);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        m_distinct.push_back(uint8_t(i));
        if (m_palette[i].a == 0 && m_transparent < 0)
            m_transparent = int(i);
        if (m_palette[i].a == 255)
            m_opaque.push_back(uint8_t(i));
    }
}

uint8_t PaletteMapper::searchAll(Rgba colour) const
{
    const Rgba c = premultiplied(colour);
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i : m_distinct) {
        const Rgba p = premultiplied(m_palette[size_t(i)]);
        const int distance = squared(p.r - c.r) + squared(p.g - c.g) + squared(p.b - c.b) + squared(p.a - c.a);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return uint8_t(best);
}

void PaletteMapper::buildCell(int cell)
{
    constexpr int mask = (1 << kCellBits) - 1;
    const int lo[3] = {(cell >> (2 * kCellBits)) * kCellSize, ((cell >> kCellBits) & mask) * kCellSize,
                       (cell & mask) * kCellSize};
    // The entry with the smallest worst case bounds every nearest answer in
    // the cell; any entry whose best case is beyond that bound can never win.
    std::vector<int>& nearestPossible = m_scratch;
    nearestPossible.resize(m_opaque.size());
    int bound = 1 << 30;
    for (size_t i = 0; i < m_opaque.size(); ++i) {
        const Rgba& p = m_palette[m_opaque[i]];
        const int v[3] = {p.r, p.g, p.b};
        int least = 0, most = 0;
        for (int k = 0; k < 3; ++k) {
            const int low = lo[k], high = lo[k] + kCellSize - 1;
            least += squared(v[k] < low ? low - v[k] : v[k] > high ? v[k] - high : 0);
            most += squared(std::max(v[k] - low, high - v[k]));
        }
        nearestPossible[i] = least;
        bound = std::min(bound, most);
    }
    m_cellStart[size_t(cell)] = int32_t(m_candidates.size());
    for (size_t i = 0; i < m_opaque.size(); ++i)
        if (nearestPossible[i] <= bound)
            m_candidates.push_back(m_opaque[i]);
    m_cellCount[size_t(cell)] = uint16_t(m_candidates.size() - size_t(m_cellStart[size_t(cell)]));
}

uint8_t PaletteMapper::searchOpaque(Rgba c)
{
    const int cell =
        (c.r >> (8 - kCellBits)) << (2 * kCellBits) | (c.g >> (8 - kCellBits)) << kCellBits | (c.b >> (8 - kCellBits));
    if (m_cellStart[size_t(cell)] < 0)
        buildCell(cell);
    const uint8_t* candidate = &m_candidates[size_t(m_cellStart[size_t(cell)])];
    if (m_cellCount[size_t(cell)] == 1)
        return candidate[0];
    // Entries packed close together (or far from the colour) leave many
    // candidates in a cell; shrunk images repeat colours, so remember them.
    if (m_cellCount[size_t(cell)] > kFewCandidates)
        return remembered(c, [this, cell](Rgba colour) { return searchCell(cell, colour); });
    return searchCell(cell, c);
}

uint8_t PaletteMapper::searchCell(int cell, Rgba c) const
{
    const uint8_t* candidate = &m_candidates[size_t(m_cellStart[size_t(cell)])];
    int best = candidate[0];
    int bestDistance = 1 << 30;
    for (int i = 0; i < m_cellCount[size_t(cell)]; ++i) {
        const Rgba& p = m_palette[candidate[i]];
        const int distance = squared(p.r - c.r) + squared(p.g - c.g) + squared(p.b - c.b);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate[i];
        }
    }
    return uint8_t(best);
}

uint8_t PaletteMapper::nearest(Rgba c)
{
    if (c.a == 0 && m_transparent >= 0)
        return uint8_t(m_transparent);
    if (c.a == 255 && !m_opaque.empty())
        return searchOpaque(c);
    return remembered(c, [this](Rgba colour) { return searchAll(colour); });
}

template<typename Search> uint8_t PaletteMapper::remembered(Rgba c, Search&& search)
{
    const uint32_t key = pack(c);
    const size_t slot = (key * 2654435761u) >> (32 - kCacheBits);
    if (m_cacheValues[slot] >= 0 && m_cacheKeys[slot] == key)
        return uint8_t(m_cacheValues[slot]);
    const uint8_t index = search(c);
    m_cacheKeys[slot] = key;
    m_cacheValues[slot] = index;
    return index;
}

void PaletteMapper::mapRow(const uint8_t* rgba, uint8_t* indices, int width)
{
    for (int x = 0; x < width; ++x, rgba += 4)
        indices[x] = nearest(Rgba{rgba[0], rgba[1], rgba[2], rgba[3]});
}
