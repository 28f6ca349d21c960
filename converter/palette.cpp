#include "palette.h"

namespace {

constexpr int kCacheBits = 16;

uint32_t pack(Rgba c)
{
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

} // namespace

PaletteMapper::PaletteMapper(std::vector<Rgba> palette)
    : m_palette(std::move(palette))
    , m_cacheKeys(size_t(1) << kCacheBits)
    , m_cacheValues(size_t(1) << kCacheBits, -1)
{
    if (m_palette.empty())
        m_palette.push_back(Rgba{});
    for (size_t i = 0; i < m_palette.size() && i < 256; ++i)
        if (m_palette[i].a == 0) {
            m_transparent = int(i);
            break;
        }
}

uint8_t PaletteMapper::search(Rgba c) const
{
    int best = 0;
    int bestDistance = 1 << 30;
    const int count = int(m_palette.size() < 256 ? m_palette.size() : 256);
    for (int i = 0; i < count; ++i) {
        const Rgba& p = m_palette[i];
        const int dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b, da = p.a - c.a;
        const int distance = dr * dr + dg * dg + db * db + da * da;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0)
                break;
        }
    }
    return uint8_t(best);
}

uint8_t PaletteMapper::nearest(Rgba c)
{
    if (c.a == 0 && m_transparent >= 0)
        return uint8_t(m_transparent);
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
