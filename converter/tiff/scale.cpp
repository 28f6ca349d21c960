// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/scale.h"

#include "palette.h"
#include "resampler.h"
#include "tiff/bilevel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tiffformat {

namespace {

/// Unpacks `bits`-bit samples of a row into bytes.
void unpack(const uint8_t* row, uint8_t* out, uint32_t width, int bits)
{
    const int perByte = 8 / bits, mask = (1 << bits) - 1;
    for (uint32_t x = 0; x < width; ++x)
        out[x] = uint8_t(row[x / perByte] >> (8 - bits * (1 + int(x % perByte))) & mask);
}

void pack(const uint8_t* values, uint8_t* row, uint32_t width, int bits)
{
    const int perByte = 8 / bits;
    std::memset(row, 0, (size_t(width) * bits + 7) / 8);
    for (uint32_t x = 0; x < width; ++x)
        row[x / perByte] |= uint8_t(values[x] << (8 - bits * (1 + int(x % perByte))));
}

/// Averages each two-by-two block of a page's rows into one pixel: the first step of shrinking by
/// four or more, as libvips takes it, so that the scaler's kernel, which widens with the factor,
/// works on a quarter of the pixels. Not for straight alpha, whose colours must be weighted by it.
class HalvedRows
{
public:
    explicit HalvedRows(const RowLayout& in)
        : m_width(size_t(in.width)), m_channels(size_t(in.channels)), m_sixteenBit(in.sixteenBit),
          m_half(size_t(halved(in).width) * m_channels), m_first(in.rowBytes()), m_out(halved(in).rowBytes())
    { }

    static RowLayout halved(RowLayout layout)
    {
        layout.width = (layout.width + 1) / 2;
        layout.height = (layout.height + 1) / 2;
        return layout;
    }

    /// Takes a row; returns the halved row on every second one, else nullptr.
    const uint8_t* push(const uint8_t* row)
    {
        if (!m_held) {
            std::memcpy(m_first.data(), row, m_first.size());
            m_held = true;
            return nullptr;
        }
        m_held = false;
        return m_sixteenBit ? average<uint16_t>(m_first.data(), row) : average<uint8_t>(m_first.data(), row);
    }
    /// The last row of a page of odd height, averaged with itself; nullptr when none waits.
    const uint8_t* finish() { return m_held ? push(m_first.data()) : nullptr; }

private:
    template<typename T> const uint8_t* average(const uint8_t* upper, const uint8_t* lower)
    {
        const size_t c = m_channels, last = m_width - 1;
        for (size_t x = 0, h = 0; h < m_half; x += 2, h += c) {
            const size_t right = std::min(x + 1, last); // an odd width's last column pairs with itself
            for (size_t k = 0; k < c; ++k) {
                const unsigned sum = sample<T>(upper, x * c + k) + sample<T>(upper, right * c + k)
                    + sample<T>(lower, x * c + k) + sample<T>(lower, right * c + k);
                const T value = T((sum + 2) / 4);
                std::memcpy(m_out.data() + (h + k) * sizeof(T), &value, sizeof(T));
            }
        }
        return m_out.data();
    }
    template<typename T> static unsigned sample(const uint8_t* row, size_t i)
    {
        T v;
        std::memcpy(&v, row + i * sizeof(T), sizeof(T));
        return v;
    }

    size_t m_width, m_channels;
    bool m_sixteenBit;
    size_t m_half; ///< samples in a halved row
    std::vector<uint8_t> m_first, m_out;
    bool m_held = false;
};

/// Feeds `resampler`, made for the halved page, with the page's rows averaged in pairs, reading
/// only the rows under the output rows it is restricted to.
void halveRows(RowReader& reader, const Page& p, Resampler& resampler)
{
    HalvedRows halved(p.layout);
    // A strip may start on an odd row; pairs start on even ones.
    uint32_t row = reader.skipTo(uint32_t(resampler.firstInputRow()) * 2);
    if (row % 2) {
        reader.next();
        ++row;
    }
    resampler.skipTo(int(row / 2));
    const uint32_t end = std::min(p.height, uint32_t(resampler.endInputRow()) * 2);
    for (; row < end; ++row)
        if (const uint8_t* pair = halved.push(reader.next()))
            resampler.push(pair);
    if (const uint8_t* last = halved.finish())
        resampler.push(last);
}

} // namespace

void scaleRows(RowReader& reader, const Page& p, const Page& o, uint32_t top, uint32_t bottom, const RowTarget& target)
{
    const uint32_t w = o.width;
    const size_t rowBytes = p.packedRowBytes(w);
    uint32_t y = top;
    if (p.route == Route::Bilevel) { // always the whole page
        reader.skipTo(0);
        const int ink = p.photometric == PHOTOMETRIC_MINISWHITE ? 1 : 0;
        BilevelScaler scaler(int(p.width), int(p.height), int(w), int(o.height), ink, [&](const uint8_t* row) {
            std::memcpy(target.rowAt(y), row, rowBytes);
            target.rowDone(y++);
        });
        for (uint32_t r = 0; r < p.height; ++r)
            scaler.push(reader.next());
        return;
    }
    std::vector<uint8_t> values(w);
    std::unique_ptr<PaletteMapper> mapper;
    if (p.route == Route::Palette)
        mapper = std::make_unique<PaletteMapper>(p.palette);
    const int levels = (1 << p.bits) - 1;
    const bool halving = p.route == Route::Direct && !p.layout.alpha && p.width >= 4 * w && p.height >= 4 * o.height;
    const RowLayout in = halving ? HalvedRows::halved(p.layout) : p.layout;
    Resampler resampler(
        in, int(w), int(o.height),
        [&](const void* row) {
            uint8_t* to = target.rowAt(y);
            const auto* samples = static_cast<const uint8_t*>(row);
            switch (p.route) {
            case Route::Direct: std::memcpy(to, row, rowBytes); break;
            case Route::Grey:
                for (uint32_t x = 0; x < w; ++x)
                    values[x] = uint8_t((samples[x] * levels + 127) / 255);
                pack(values.data(), to, w, p.bits);
                break;
            case Route::Palette:
                mapper->mapRow(samples, values.data(), int(w));
                if (p.bits == 8)
                    std::memcpy(to, values.data(), w);
                else
                    pack(values.data(), to, w, p.bits);
                break;
            case Route::Bilevel: break;
            }
            target.rowDone(y++);
        },
        halving ? p.width / 2.0 : 0, halving ? p.height / 2.0 : 0);
    resampler.restrictTo(0, int(top), int(w), int(bottom));
    if (halving) {
        halveRows(reader, p, resampler);
        return;
    }
    const uint32_t first = reader.skipTo(uint32_t(resampler.firstInputRow()));
    resampler.skipTo(int(first));
    const uint32_t end = uint32_t(resampler.endInputRow());
    std::vector<uint8_t> wide(p.route == Route::Direct ? 0 : size_t(p.width) * p.layout.channels);
    std::vector<uint8_t> indices(p.route == Route::Direct ? 0 : p.width);
    for (uint32_t r = first; r < end; ++r) {
        const uint8_t* row = reader.next();
        if (p.route == Route::Direct) {
            resampler.push(row);
            continue;
        }
        if (p.bits == 8)
            std::memcpy(indices.data(), row, p.width);
        else
            unpack(row, indices.data(), p.width, p.bits);
        if (p.route == Route::Grey) {
            for (uint32_t x = 0; x < p.width; ++x)
                wide[x] = uint8_t(indices[x] * 255 / levels);
        } else {
            for (uint32_t x = 0; x < p.width; ++x) {
                // An index past the colour map's end is a damaged file; show it as black.
                const Rgba c = indices[x] < p.palette.size() ? p.palette[indices[x]] : Rgba{};
                std::memcpy(&wide[size_t(x) * 4], &c, 4);
            }
        }
        resampler.push(wide.data());
    }
}

} // namespace tiffformat
