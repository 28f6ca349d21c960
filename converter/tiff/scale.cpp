#include "tiff/scale.h"

#include "palette.h"
#include "resampler.h"
#include "tiff/bilevel.h"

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
    Resampler resampler(p.layout, int(w), int(o.height), [&](const void* row) {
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
    });
    resampler.restrictTo(0, int(top), int(w), int(bottom));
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
