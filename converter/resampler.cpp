// SPDX-License-Identifier: GPL-3.0-or-later
#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double lanczos3(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Loops over whole rows, compiled twice: 256-bit vectors where the processor has AVX. The same
// arithmetic element by element (no FMA), so the same output. (Clang cannot clone templates.)
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
#define VELLUMDROP_AVX_CLONES __attribute__((target_clones("avx", "default")))
#else
#define VELLUMDROP_AVX_CLONES
#endif

template<typename T, bool Alpha, int Channels, int OutChannels>
VELLUMDROP_AVX_CLONES void convertPixels(const T* in, float* out, int width, float maxValue)
{
    const float scale = 1.0f / maxValue;
    for (int x = 0; x < width; ++x, in += Channels, out += OutChannels) {
        const float f = Alpha ? in[Channels - 1] * scale : 1.0f;
        for (int c = 0; c < Channels; ++c)
            out[c] = Alpha && c == Channels - 1 ? float(in[c]) : in[c] * f;
        for (int c = Channels; c < OutChannels; ++c)
            out[c] = 0.0f;
    }
}

/// Converts samples to floats, premultiplying by alpha; `outChannels` may pad
/// three channels to four for the vector filter. The channel counts are fixed
/// at compile time so that no pixel costs a call to memset or memcpy.
template<typename T, bool Alpha>
void convertIn(const T* in, float* out, int width, int channels, int outChannels, float maxValue)
{
    if (!Alpha && outChannels == channels) {
        for (int i = 0; i < width * channels; ++i)
            out[i] = in[i];
        return;
    }
    switch (channels * 10 + outChannels) {
    case 11: convertPixels<T, Alpha, 1, 1>(in, out, width, maxValue); break;
    case 22: convertPixels<T, Alpha, 2, 2>(in, out, width, maxValue); break;
    case 33: convertPixels<T, Alpha, 3, 3>(in, out, width, maxValue); break;
    case 34: convertPixels<T, Alpha, 3, 4>(in, out, width, maxValue); break;
    default: convertPixels<T, Alpha, 4, 4>(in, out, width, maxValue); break;
    }
}

template<typename T, bool Alpha>
VELLUMDROP_AVX_CLONES void convertOut(const float* __restrict in, T* __restrict out, int width, int channels,
                                      float maxValue)
{
    const int n = width * channels;
    if (!Alpha) {
        for (int i = 0; i < n; ++i)
            out[i] = T(std::clamp(in[i], 0.0f, maxValue) + 0.5f);
        return;
    }
    for (int x = 0; x < n; x += channels) {
        const float a = std::clamp(in[x + channels - 1], 0.0f, maxValue);
        // Lanczos rings, so a colour may overshoot its alpha; clamping to it
        // keeps the pixel valid premultiplied before it is divided out.
        const float f = a > 0 ? maxValue / a : 0.0f;
        for (int c = 0; c < channels - 1; ++c)
            out[x + c] = T(std::clamp(in[x + c], 0.0f, a) * f + 0.5f);
        out[x + channels - 1] = T(a + 0.5f);
    }
}

typedef float Vector4 __attribute__((vector_size(16)));

/// The horizontal filter on pixels padded to four floats: one vector
/// multiply-add per tap, with two sums to keep the adder busy.
template<int OutChannels>
void filterPixels4(const float* in, float* out, int outWidth, const int* first, const int* count, const float* weights,
                   int stride)
{
    for (int x = 0; x < outWidth; ++x) {
        const float* w = weights + size_t(x) * stride;
        const float* src = in + size_t(first[x]) * 4;
        Vector4 even = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
        int k = 0;
        for (; k + 1 < count[x]; k += 2) {
            Vector4 a, b;
            std::memcpy(&a, src + 4 * k, sizeof a);
            std::memcpy(&b, src + 4 * k + 4, sizeof b);
            even += w[k] * a;
            odd += w[k + 1] * b;
        }
        if (k < count[x]) {
            Vector4 a;
            std::memcpy(&a, src + 4 * k, sizeof a);
            even += w[k] * a;
        }
        const Vector4 sum = even + odd;
        std::memcpy(out + size_t(x) * OutChannels, &sum, sizeof(float) * OutChannels);
    }
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

typedef float Vector8 __attribute__((vector_size(32)));

/// The last (odd) tap of a pixel and its two sums, stored.
template<int OutChannels>
inline void finishPixel(Vector4 even, Vector4 odd, const float* src, const float* w, int k, int n, float* out)
{
    if (k < n) {
        Vector4 a;
        std::memcpy(&a, src + 4 * k, sizeof a);
        even += w[k] * a;
    }
    const Vector4 sum = even + odd;
    std::memcpy(out, &sum, sizeof(float) * OutChannels);
}

// Weights w[0] and w[1] side by side, built in registers: a vector gathered through memory stalls on the store.
#define VELLUMDROP_WEIGHT_PAIR(w)                                                                                      \
    Vector8(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps((w)[0])), _mm_set1_ps((w)[1]), 1))
#define VELLUMDROP_LOW(v) Vector4(_mm256_castps256_ps128(__m256(v)))
#define VELLUMDROP_HIGH(v) Vector4(_mm256_extractf128_ps(__m256(v), 1))

/// filterPixels4 with 256-bit vectors: taps k and k+1 side by side in one register, so the halves
/// hold exactly the two sums filterPixels4 keeps (without FMA, the same arithmetic: the same floats).
/// Two output pixels are summed at once, so that neither waits for its own additions.
template<int OutChannels>
__attribute__((target("avx"))) void filterPixels4Wide(const float* in, float* out, int outWidth, const int* first,
                                                      const int* count, const float* weights, int stride)
{
    int x = 0;
    for (; x + 1 < outWidth && count[x] == count[x + 1]; x += 2) {
        const int n = count[x];
        const float* w0 = weights + size_t(x) * stride;
        const float* w1 = w0 + stride;
        const float* src0 = in + size_t(first[x]) * 4;
        const float* src1 = in + size_t(first[x + 1]) * 4;
        Vector8 pair0 = {0, 0, 0, 0, 0, 0, 0, 0}, pair1 = pair0;
        int k = 0;
        for (; k + 1 < n; k += 2) {
            Vector8 a0, a1;
            std::memcpy(&a0, src0 + 4 * k, sizeof a0);
            std::memcpy(&a1, src1 + 4 * k, sizeof a1);
            pair0 += VELLUMDROP_WEIGHT_PAIR(w0 + k) * a0;
            pair1 += VELLUMDROP_WEIGHT_PAIR(w1 + k) * a1;
        }
        finishPixel<OutChannels>(VELLUMDROP_LOW(pair0), VELLUMDROP_HIGH(pair0), src0, w0, k, n,
                                 out + size_t(x) * OutChannels);
        finishPixel<OutChannels>(VELLUMDROP_LOW(pair1), VELLUMDROP_HIGH(pair1), src1, w1, k, n,
                                 out + size_t(x + 1) * OutChannels);
    }
    for (; x < outWidth; ++x) {
        const float* w = weights + size_t(x) * stride;
        const float* src = in + size_t(first[x]) * 4;
        Vector8 pair = {0, 0, 0, 0, 0, 0, 0, 0};
        int k = 0;
        for (; k + 1 < count[x]; k += 2) {
            Vector8 a;
            std::memcpy(&a, src + 4 * k, sizeof a);
            pair += VELLUMDROP_WEIGHT_PAIR(w + k) * a;
        }
        finishPixel<OutChannels>(VELLUMDROP_LOW(pair), VELLUMDROP_HIGH(pair), src, w, k, count[x],
                                 out + size_t(x) * OutChannels);
    }
}
#undef VELLUMDROP_WEIGHT_PAIR
#undef VELLUMDROP_LOW
#undef VELLUMDROP_HIGH

const bool g_haveAvx = __builtin_cpu_supports("avx");
#endif

/// One tap of the vertical filter over a whole row; `restrict` lets the compiler use vectors.
VELLUMDROP_AVX_CLONES
void accumulate(float* __restrict sum, const float* __restrict row, float weight, size_t n, bool first)
{
    if (first) {
        for (size_t i = 0; i < n; ++i)
            sum[i] = weight * row[i];
    } else {
        for (size_t i = 0; i < n; ++i)
            sum[i] += weight * row[i];
    }
}

template<int C>
void filterPixels(const float* in, float* out, int outWidth, const int* first, const int* count, const float* weights,
                  int stride)
{
    for (int x = 0; x < outWidth; ++x) {
        const float* w = weights + size_t(x) * stride;
        const float* src = in + size_t(first[x]) * C;
        float sum[C] = {};
        for (int k = 0; k < count[x]; ++k)
            for (int c = 0; c < C; ++c)
                sum[c] += w[k] * src[k * C + c];
        for (int c = 0; c < C; ++c)
            out[size_t(x) * C + c] = sum[c];
    }
}

} // namespace

Resampler::Taps Resampler::makeTaps(int inLength, int outLength, double extent)
{
    // Images of one size often follow each other (the pages of a TIFF, thousands of them in a
    // fax archive), and working the weights out took a third of such a page's time.
    struct Made
    {
        int inLength = -1, outLength = -1;
        double extent = 0;
        Taps taps;
    };
    thread_local Made made[2]; // across and down
    for (const Made& m : made)
        if (m.inLength == inLength && m.outLength == outLength && m.extent == extent)
            return m.taps;
    made[1] = std::move(made[0]);
    made[0] = {inLength, outLength, extent, makeTapsAnew(inLength, outLength, extent)};
    return made[0].taps;
}

Resampler::Taps Resampler::makeTapsAnew(int inLength, int outLength, double extent)
{
    Taps taps;
    const double scale = extent / outLength;
    const double stretch = std::max(scale, 1.0); // widen the kernel when shrinking: the low-pass
    const double support = 3.0 * stretch;
    taps.stride = int(std::ceil(support * 2)) + 2;
    taps.first.resize(outLength);
    taps.count.resize(outLength);
    taps.weights.assign(size_t(outLength) * taps.stride, 0.0f);
    for (int o = 0; o < outLength; ++o) {
        const double center = (o + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support)));
        const int hi = std::min(inLength, int(std::ceil(center + support)));
        float* w = &taps.weights[size_t(o) * taps.stride];
        double total = 0;
        for (int i = lo; i < hi; ++i)
            total += lanczos3((i + 0.5 - center) / stretch);
        for (int i = lo; i < hi; ++i)
            w[i - lo] = float(lanczos3((i + 0.5 - center) / stretch) / total);
        taps.first[o] = lo;
        taps.count[o] = hi - lo;
    }
    return taps;
}

Resampler::Resampler(const RowLayout& in, int outWidth, int outHeight, Sink sink, double extentX, double extentY)
    : m_in(in), m_outWidth(outWidth), m_outHeight(outHeight), m_sink(std::move(sink)), m_right(outWidth),
      m_bottom(outHeight), m_inRight(in.width), m_inBottom(in.height)
{
    if (extentX <= 0)
        extentX = in.width;
    if (extentY <= 0)
        extentY = in.height;
    m_sameWidth = in.width == outWidth && extentX == in.width;
    m_identity = m_sameWidth && in.height == outHeight && extentY == in.height;
    if (m_identity)
        return;
    if (!m_sameWidth)
        m_horizontal = makeTaps(in.width, outWidth, extentX);
    m_vertical = makeTaps(in.height, outHeight, extentY);
    int most = 1;
    for (int n : m_vertical.count)
        most = std::max(most, n);
    // Enlarging, an output row needs a few input rows: those are kept. Shrinking
    // by a large factor, it needs many (six per step), while each input row
    // reaches only a few output rows: then those are summed as rows arrive,
    // so memory never grows with the factor.
    int active = 1;
    for (int o = 0, done = 0; o < outHeight; ++o) {
        while (done < o && m_vertical.first[done] + m_vertical.count[done] <= m_vertical.first[o])
            ++done;
        active = std::max(active, o - done + 1);
    }
    m_summing = active < most + 1;
    m_ringRows = m_summing ? active : most + 1;
    const size_t outSamples = size_t(outWidth) * in.channels;
    m_ring.resize(outSamples * m_ringRows);
    if (m_summing)
        m_row.resize(outSamples);
    m_wideChannels = in.channels >= 3 ? 4 : in.channels;
    // The vector filter reads whole groups of four floats, also for the last pixel.
    m_wide.resize(size_t(in.width) * m_wideChannels + 4);
    m_sum.resize(outSamples);
    m_outRow.resize(outSamples * (in.sixteenBit ? 2 : 1));
}

Resampler::~Resampler() = default;

void Resampler::restrictTo(int left, int top, int right, int bottom)
{
    m_left = std::clamp(left, 0, m_outWidth);
    m_right = std::clamp(right, m_left, m_outWidth);
    m_top = std::clamp(top, 0, m_outHeight);
    m_bottom = std::clamp(bottom, m_top, m_outHeight);
    if (m_identity) {
        m_inLeft = m_left, m_inRight = m_right, m_inTop = m_top, m_inBottom = m_bottom;
        return;
    }
    if (m_left == m_right || m_top == m_bottom)
        return;
    // Tap windows move monotonically, so the first and last wanted pixels bound the input.
    if (m_sameWidth) {
        m_inLeft = m_left, m_inRight = m_right;
    } else {
        m_inLeft = m_horizontal.first[size_t(m_left)];
        m_inRight = m_horizontal.first[size_t(m_right - 1)] + m_horizontal.count[size_t(m_right - 1)];
    }
    m_inTop = m_vertical.first[size_t(m_top)];
    m_inBottom = m_vertical.first[size_t(m_bottom - 1)] + m_vertical.count[size_t(m_bottom - 1)];
}

void Resampler::skipTo(int row)
{
    m_pushed = std::max(m_pushed, std::min(row, m_inTop));
}

void Resampler::toFloat(const void* row, float* out, int outChannels, int from, int to) const
{
    const int w = to - from, c = m_in.channels;
    out += size_t(from) * outChannels;
    if (m_in.sixteenBit) {
        const uint16_t* in = static_cast<const uint16_t*>(row) + size_t(from) * c;
        if (m_in.alpha)
            convertIn<uint16_t, true>(in, out, w, c, outChannels, 65535.0f);
        else
            convertIn<uint16_t, false>(in, out, w, c, outChannels, 65535.0f);
    } else {
        const uint8_t* in = static_cast<const uint8_t*>(row) + size_t(from) * c;
        if (m_in.alpha)
            convertIn<uint8_t, true>(in, out, w, c, outChannels, 255.0f);
        else
            convertIn<uint8_t, false>(in, out, w, c, outChannels, 255.0f);
    }
}

void Resampler::filterRow(const float* in, float* out) const
{
    const Taps& t = m_horizontal;
    const int c = m_in.channels, n = m_right - m_left;
    const int* first = t.first.data() + m_left;
    const int* count = t.count.data() + m_left;
    const float* weights = t.weights.data() + size_t(m_left) * t.stride;
    out += size_t(m_left) * c;
    switch (c) {
    case 1: filterPixels<1>(in, out, n, first, count, weights, t.stride); break;
    case 2: filterPixels<2>(in, out, n, first, count, weights, t.stride); break;
#if defined(__x86_64__) || defined(__i386__)
    case 3: (g_haveAvx ? filterPixels4Wide<3> : filterPixels4<3>)(in, out, n, first, count, weights, t.stride); break;
    default: (g_haveAvx ? filterPixels4Wide<4> : filterPixels4<4>)(in, out, n, first, count, weights, t.stride); break;
#else
    case 3: filterPixels4<3>(in, out, n, first, count, weights, t.stride); break;
    default: filterPixels4<4>(in, out, n, first, count, weights, t.stride); break;
#endif
    }
}

void Resampler::push(const void* row)
{
    if (m_pushed >= m_in.height)
        return;
    const int r = m_pushed++;
    if (m_identity) {
        if (r >= m_top && r < m_bottom)
            m_sink(row);
        return;
    }
    if (r >= m_inTop && r < m_inBottom) {
        float* slot = m_summing ? m_row.data() : &m_ring[size_t(r % m_ringRows) * m_outWidth * m_in.channels];
        if (m_sameWidth) {
            toFloat(row, slot, m_in.channels, m_left, m_right);
        } else {
            toFloat(row, m_wide.data(), m_wideChannels, m_inLeft, m_inRight);
            filterRow(m_wide.data(), slot);
        }
        if (m_summing)
            addToSums(r);
    }
    while (m_nextOut < m_bottom && m_vertical.first[m_nextOut] + m_vertical.count[m_nextOut] <= m_pushed) {
        if (m_nextOut >= m_top)
            emitRow(m_nextOut);
        ++m_nextOut;
    }
}

void Resampler::addToSums(int r)
{
    const size_t rowSamples = size_t(m_outWidth) * m_in.channels;
    const size_t from = size_t(m_left) * m_in.channels, n = size_t(m_right - m_left) * m_in.channels;
    // Output rows before m_nextOut are finished; those after the first one
    // whose window starts below this row are not reached yet.
    for (int o = std::max(m_nextOut, m_top); o < m_bottom && m_vertical.first[o] <= r; ++o) {
        const int k = r - m_vertical.first[o];
        if (k >= m_vertical.count[o])
            continue;
        accumulate(&m_ring[size_t(o % m_ringRows) * rowSamples + from], m_row.data() + from,
                   m_vertical.weights[size_t(o) * m_vertical.stride + k], n, k == 0);
    }
}

void Resampler::emitRow(int y)
{
    const int c = m_in.channels;
    const size_t rowSamples = size_t(m_outWidth) * c;
    const size_t from = size_t(m_left) * c, n = size_t(m_right - m_left) * c;
    float* sum = m_sum.data() + from;
    if (m_summing) {
        sum = &m_ring[size_t(y % m_ringRows) * rowSamples + from];
    } else {
        const float* w = &m_vertical.weights[size_t(y) * m_vertical.stride];
        for (int k = 0; k < m_vertical.count[y]; ++k)
            accumulate(sum, &m_ring[size_t((m_vertical.first[y] + k) % m_ringRows) * rowSamples + from], w[k], n,
                       k == 0);
    }
    const int width = m_right - m_left;
    if (m_in.sixteenBit) {
        auto* out = reinterpret_cast<uint16_t*>(m_outRow.data()) + from;
        if (m_in.alpha)
            convertOut<uint16_t, true>(sum, out, width, c, 65535.0f);
        else
            convertOut<uint16_t, false>(sum, out, width, c, 65535.0f);
    } else {
        uint8_t* out = m_outRow.data() + from;
        if (m_in.alpha)
            convertOut<uint8_t, true>(sum, out, width, c, 255.0f);
        else
            convertOut<uint8_t, false>(sum, out, width, c, 255.0f);
    }
    m_sink(m_outRow.data());
}
