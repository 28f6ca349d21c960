// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/bilevel.h"

#include <algorithm>
#include <cmath>

// Resamples a packed 1-bit image by area coverage, one input row at a time, in two passes. `spans`
// sets up each output column once: the first input pixel it touches and the share of the column
// each touched pixel supplies. `push` turns an input row into 0/1 ink values and filters them
// horizontally through those spans. It then adds the row's vertical share to each pending output
// row it overlaps. An output row is thresholded, packed and sent to the sink once its extent ends
// within the rows pushed so far.
std::vector<BilevelScaler::Span> BilevelScaler::spans(int inLength, int outLength)
{
    std::vector<Span> result(static_cast<size_t>(outLength));
    for (int o = 0; o < outLength; ++o) {
        // For example, with inLength 3 and outLength 2, column 1 spans [1.5, 3) and gets weights
        // 1/3 for pixel 1 and 2/3 for pixel 2.
        const double from = double(o) * inLength / outLength, to = double(o + 1) * inLength / outLength;
        Span& span = result[size_t(o)];
        span.first = std::min(int(std::floor(from)), inLength - 1);
        // When enlarging, one pixel covers the whole span: with 2 into 4, column 1 is [0.5, 1) and
        // pixel 0 gets weight 1.
        for (int i = span.first; i < inLength && i < to; ++i)
            span.weights.push_back(float((std::min<double>(to, i + 1) - std::max<double>(from, i)) / (to - from)));
    }
    return result;
}

BilevelScaler::BilevelScaler(int inWidth, int inHeight, int outWidth, int outHeight, int ink, Sink sink)
    : m_inWidth(inWidth), m_outWidth(outWidth), m_outHeight(outHeight), m_ink(ink), m_sink(std::move(sink)),
      m_columns(spans(inWidth, outWidth)), m_inHeight(inHeight), m_inkRow(size_t(inWidth)), m_narrow(size_t(outWidth)),
      m_coverage(size_t(outWidth)), m_outRow((size_t(outWidth) + 7) / 8)
{ }

void BilevelScaler::push(const uint8_t* packedRow)
{
    // r is this input row's index, counted by pushes.
    const int r = m_pushed++;
    for (int x = 0; x < m_inWidth; ++x)
        m_inkRow[size_t(x)] = ((packedRow[x >> 3] >> (7 - (x & 7))) & 1) == m_ink ? 1.0f : 0.0f;
    for (int o = 0; o < m_outWidth; ++o) {
        const Span& span = m_columns[size_t(o)];
        float sum = 0;
        for (size_t k = 0; k < span.weights.size(); ++k)
            sum += span.weights[k] * m_inkRow[size_t(span.first) + k];
        m_narrow[size_t(o)] = sum;
    }
    // Each output row covers rows [o * scale, (o + 1) * scale) of the input; this row adds its share
    // to every output row it overlaps (several when enlarging), and completes those that end in it.
    while (m_nextOut < m_outHeight) {
        // Multiplied before dividing, so the last row ends exactly at the input's last.
        const double from = double(m_nextOut) * m_inHeight / m_outHeight;
        const double to = double(m_nextOut + 1) * m_inHeight / m_outHeight;
        // With 3 rows into 2, input row 1 gives 1/3 to output row 0, which ends at 1.5 and is
        // emitted. It then gives 1/3 to output row 1, which waits.
        const double share = (std::min<double>(to, r + 1) - std::max<double>(from, r)) / (to - from);
        if (share > 0)
            for (int x = 0; x < m_outWidth; ++x)
                m_coverage[size_t(x)] += float(share) * m_narrow[size_t(x)];
        // This output row reaches below this input row, so it stays pending for the next push.
        if (to > r + 1)
            break;
        std::fill(m_outRow.begin(), m_outRow.end(), uint8_t(0));
        for (int x = 0; x < m_outWidth; ++x) {
            // The small tolerance keeps exactly half coverage as ink despite float rounding in the
            // sums.
            const int bit = m_coverage[size_t(x)] >= 0.5f - 1e-4f ? m_ink : 1 - m_ink;
            m_outRow[size_t(x) >> 3] |= uint8_t(bit << (7 - (x & 7)));
        }
        m_sink(m_outRow.data());
        // Cleared after emitting, so the next output row starts from zero.
        std::fill(m_coverage.begin(), m_coverage.end(), 0.0f);
        ++m_nextOut;
    }
}
