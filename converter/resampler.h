// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

/// How the rows of an image are laid out: interleaved samples, alpha (if any) last.
struct RowLayout
{
    int width = 0;
    int height = 0;
    int channels = 3;
    bool alpha = false;
    bool sixteenBit = false; ///< samples are native-endian uint16_t, else uint8_t

    size_t rowBytes() const { return size_t(width) * channels * (sixteenBit ? 2 : 1); }
};

/// Resizes a stream of rows with a separable Lanczos-3 filter on premultiplied
/// alpha. Rows go in top to bottom; each output row goes to the sink as soon as
/// the input rows under it have arrived, so only a few rows are ever held.
class Resampler
{
public:
    using Sink = std::function<void(const void* row)>;

    /// `extentX`/`extentY`, when given, are how many of the input's columns and
    /// rows hold picture (a JPEG scaled while decoding ends in a partial pixel).
    Resampler(const RowLayout& in, int outWidth, int outHeight, Sink sink, double extentX = 0, double extentY = 0);
    ~Resampler();

    /// Takes the next input row (in the input layout).
    void push(const void* row);
    /// Computes only the output pixels inside this rectangle and hands only
    /// its rows to the sink (other pixels of those rows are undefined), and
    /// skips the input that cannot reach it. Call before the first push().
    void restrictTo(int left, int top, int right, int bottom);
    /// The input rows that reach the output pixels wanted: [first, end).
    int firstInputRow() const { return m_inTop; }
    int endInputRow() const { return m_inBottom; }
    /// Counts the input rows before `row` as pushed without reading them; `row`
    /// must not pass firstInputRow(). Call before the first push().
    void skipTo(int row);

private:
    struct Taps
    {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<float> weights; ///< `stride` per output pixel
        int stride = 0;
    };
    static Taps makeTaps(int inLength, int outLength, double extent);
    static Taps makeTapsAnew(int inLength, int outLength, double extent);
    void toFloat(const void* row, float* out, int outChannels, int from, int to) const;
    void filterRow(const float* in, float* out) const;
    void addToSums(int r);
    void emitRow(int y);

    RowLayout m_in;
    int m_outWidth;
    int m_outHeight;
    Sink m_sink;
    Taps m_horizontal;
    Taps m_vertical;
    bool m_sameWidth;
    bool m_identity;
    int m_wideChannels = 0;
    int m_left = 0, m_top = 0, m_right, m_bottom; ///< the output pixels wanted
    int m_inLeft = 0, m_inTop = 0, m_inRight, m_inBottom; ///< the input that reaches them
    bool m_summing = false; ///< m_ring holds output rows being summed, not input rows
    int m_ringRows = 0;
    int m_pushed = 0;
    int m_nextOut = 0;
    std::vector<float> m_ring; ///< the last m_ringRows input rows, filtered horizontally (or sums)
    std::vector<float> m_row; ///< when summing: the input row just filtered horizontally
    std::vector<float> m_wide; ///< one input row as premultiplied floats
    std::vector<float> m_sum; ///< one output row being summed
    std::vector<uint8_t> m_outRow; ///< one output row in the output layout
};
