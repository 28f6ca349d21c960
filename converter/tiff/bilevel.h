// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

/// Shrinks a 1-bit image by area coverage: each output pixel is ink when ink covers at least
/// half of the source area under it. Unlike a smooth filter followed by a threshold, this never
/// rings, so no stray dots appear beside strokes, and a stroke keeps its weight.
class BilevelScaler
{
public:
    /// Rows are packed 1-bit, most significant bit first; `ink` is the bit value of ink (black).
    using Sink = std::function<void(const uint8_t* packedRow)>;
    BilevelScaler(int inWidth, int inHeight, int outWidth, int outHeight, int ink, Sink sink);

    /// Takes the next input row, top to bottom.
    void push(const uint8_t* packedRow);

private:
    struct Span
    {
        int first = 0;
        std::vector<float> weights; ///< coverage of each input pixel from `first`, summing to 1
    };
    static std::vector<Span> spans(int inLength, int outLength);

    int m_inWidth, m_outWidth, m_outHeight, m_ink;
    Sink m_sink;
    std::vector<Span> m_columns;
    int m_inHeight;
    int m_pushed = 0;
    int m_nextOut = 0;
    std::vector<float> m_inkRow; ///< the current input row, 1 for ink
    std::vector<float> m_narrow; ///< that row filtered horizontally
    std::vector<float> m_coverage; ///< the output row being summed
    std::vector<uint8_t> m_outRow;
};
