// SPDX-License-Identifier: GPL-3.0-or-later
#include "failure.h"
#include "resampler.h"
#include "rowsource.h"
#include "tiff/page.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tiffformat {

namespace {

/// How a page's packed rows become the 8-bit rows a viewer shows: grey or RGB, with straight
/// alpha where the page has any.
class ViewRows
{
public:
    ViewRows(const TiffLib& lib, TIFF* tif, const Page& p) : m_page(p)
    {
        const bool colour =
            p.route == Route::Palette || p.photometric == PHOTOMETRIC_RGB || p.photometric == PHOTOMETRIC_YCBCR;
        m_colours = colour ? 3 : 1;
        if (p.route == Route::Direct && p.extraCount >= 1) {
            // As libtiff shows them: a fourth sample of unstated kind is taken for associated alpha.
            if (p.extra[0] == EXTRASAMPLE_UNASSALPHA)
                m_alpha = Alpha::Straight;
            else if (p.extra[0] == EXTRASAMPLE_ASSOCALPHA || p.samples > 3)
                m_alpha = Alpha::Premultiplied;
        }
        m_layout.width = int(p.width);
        m_layout.height = int(p.height);
        m_layout.channels = m_colours + (m_alpha == Alpha::None ? 0 : 1);
        m_layout.alpha = m_alpha != Alpha::None;
        m_invert = p.photometric == PHOTOMETRIC_MINISWHITE;
        // JPEG-compressed YCbCr is decoded to RGB by libjpeg; any other is converted here.
        m_ycbcr = p.photometric == PHOTOMETRIC_YCBCR && p.compression != COMPRESSION_JPEG;
        if (m_ycbcr) {
            float* luma = nullptr;
            if (lib.getFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) && luma && luma[1] > 0)
                std::copy(luma, luma + 3, m_luma);
            float* reference = nullptr;
            if (lib.getFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
                std::copy(reference, reference + 6, m_reference);
        }
        m_passThrough = p.route == Route::Direct && p.bits == 8 && p.samples == m_layout.channels
            && m_alpha != Alpha::Premultiplied && !m_invert && !m_ycbcr;
        if (p.route == Route::Palette) {
            // Entries past the colour map stay black. Some writers store 8-bit values in the
            // 16-bit map; as libtiff does, a map with no value over 255 is taken as 8-bit.
            const size_t n = size_t(1) << p.bits;
            const bool eightBit =
                std::all_of(p.colourMap.begin(), p.colourMap.end(), [](uint16_t v) { return v < 256; });
            m_palette.assign(256 * 3, 0);
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < 3; ++c) {
                    const uint16_t v = p.colourMap[c * n + i];
                    m_palette[i * 3 + c] = uint8_t(eightBit ? v : (v * 255u + 32767u) / 65535u);
                }
        }
    }

    const RowLayout& layout() const { return m_layout; }

    /// One packed row (as RowReader hands it out) in the layout; `out` is rowBytes() long.
    const uint8_t* convert(const uint8_t* in, uint8_t* out) const
    {
        if (m_passThrough)
            return in;
        const uint32_t w = m_page.width;
        if (m_page.route != Route::Direct) {
            const unsigned bits = m_page.bits, top = (1u << bits) - 1;
            for (uint32_t x = 0; x < w; ++x) {
                const size_t bit = size_t(x) * bits;
                unsigned pair = unsigned(in[bit / 8]) << 8;
                if (bit % 8 + bits > 8)
                    pair |= in[bit / 8 + 1];
                const unsigned v = pair >> (16 - bits - bit % 8) & top;
                if (m_page.route == Route::Palette) {
                    std::memcpy(out + size_t(x) * 3, &m_palette[v * 3], 3);
                    continue;
                }
                const unsigned grey = v * 255 / top;
                out[x] = uint8_t(m_invert ? 255 - grey : grey);
            }
            return out;
        }
        const bool wide = m_page.bits == 16;
        const uint64_t max = wide ? 65535 : 255;
        const int samples = m_page.samples, channels = m_layout.channels;
        for (uint32_t x = 0; x < w; ++x) {
            uint64_t s[4] = {};
            for (int c = 0; c < channels; ++c) {
                const size_t at = size_t(x) * samples + size_t(c);
                if (wide) {
                    uint16_t v;
                    std::memcpy(&v, in + at * 2, 2);
                    s[c] = v;
                } else {
                    s[c] = in[at];
                }
            }
            if (m_alpha == Alpha::Premultiplied) {
                const uint64_t a = s[m_colours];
                for (int c = 0; c < m_colours; ++c)
                    s[c] = a ? std::min(max, (s[c] * max + a / 2) / a) : 0;
            }
            if (wide)
                for (int c = 0; c < channels; ++c)
                    s[c] = (s[c] * 255 + 32767) / 65535;
            if (m_invert)
                s[0] = 255 - s[0];
            if (m_ycbcr)
                toRgb(s);
            uint8_t* pixel = out + size_t(x) * channels;
            for (int c = 0; c < channels; ++c)
                pixel[c] = uint8_t(s[c]);
        }
        return out;
    }

private:
    enum class Alpha { None, Straight, Premultiplied };

    /// YCbCr as the page's reference black and white and luma coefficients define it.
    void toRgb(uint64_t* s) const
    {
        auto scaled = [&](int c, float range) {
            const float black = m_reference[2 * c], white = m_reference[2 * c + 1];
            return (float(s[c]) - black) * range / (white != black ? white - black : 1.0f);
        };
        const float y = scaled(0, 255), cb = scaled(1, 127), cr = scaled(2, 127);
        const float red = y + cr * (2 - 2 * m_luma[0]), blue = y + cb * (2 - 2 * m_luma[2]);
        const float green = (y - m_luma[2] * blue - m_luma[0] * red) / m_luma[1];
        const float rgb[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c)
            s[c] = uint64_t(std::clamp(std::lround(rgb[c]), 0L, 255L));
    }

    const Page& m_page;
    RowLayout m_layout;
    int m_colours = 1;
    Alpha m_alpha = Alpha::None;
    bool m_invert = false, m_ycbcr = false, m_passThrough = false;
    float m_luma[3] = {0.299f, 0.587f, 0.114f};
    float m_reference[6] = {0, 255, 128, 255, 128, 255};
    std::vector<uint8_t> m_palette; ///< RGB, 256 entries
};

/// A TIFF's first page read for another format (only the first, as an animation keeps its first
/// frame): 8-bit grey or RGB with straight alpha, in its stored orientation, which
/// writeOtherFormat() then applies, as no other format carries a TIFF's own orientation tag.
class TiffSource : public RowSource
{
public:
    explicit TiffSource(Job& job)
        : m_job(job), m_in(m_lib, fileno(job.input), "r", ExitBadInput), m_page(readPage(m_lib, m_in))
    {
        chooseRoute(m_lib, m_in, m_page);
        if (m_page.photometric == PHOTOMETRIC_SEPARATED)
            fail(ExitUnsupported, "a CMYK TIFF cannot be written in another format (its colours need a print profile)");
        m_view = std::make_unique<ViewRows>(m_lib, m_in.get(), m_page);
    }

    Size size() const override { return Size{int(m_page.width), int(m_page.height)}; }
    int orientation() const override
    {
        return m_page.orientation >= ORIENTATION_TOPLEFT && m_page.orientation <= ORIENTATION_LEFTBOT
            ? m_page.orientation
            : ORIENTATION_TOPLEFT;
    }
    CarriedMetadata metadata() override
    {
        return carriedMetadata(m_lib, m_job, m_in, int(m_page.width), int(m_page.height));
    }
    SourceRows start(const Size&) override { return SourceRows{m_view->layout()}; }
    void readRows(const RowSink& sink) override
    {
        RowReader reader(m_lib, m_in, m_page);
        std::vector<uint8_t> row(m_view->layout().rowBytes());
        for (uint32_t r = 0; r < m_page.height; ++r)
            sink(m_view->convert(reader.next(), row.data()));
        if (!m_in.error().empty())
            m_in.fail(ExitBadInput, "corrupt TIFF data");
    }

private:
    Job& m_job;
    const TiffLib& m_lib = TiffLib::get();
    TiffFile m_in;
    Page m_page;
    std::unique_ptr<ViewRows> m_view;
};

} // namespace

} // namespace tiffformat

std::unique_ptr<RowSource> openTiffSource(Job& job)
{
    return std::make_unique<tiffformat::TiffSource>(job);
}
