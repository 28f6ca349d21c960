// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// TIFF's LZW, coded here rather than by libtiff: on a large LZW photograph libtiff's coder was
// most of the converter's time. Codes are 9 to 12 bits, most significant bit first, 256 clears
// the table, 257 ends the data, and a code grows one bit a code early, as libtiff writes them.

constexpr uint32_t kLzwClear = 256;
constexpr uint32_t kLzwEnd = 257;

/// Decodes a strip or tile into exactly `outBytes` bytes; what follows the last byte needed is
/// ignored, as libtiff ignores it. False for anything it does not take (an old-style stream with
/// the least significant bit first, damaged or short data), so that the caller leaves the strip to
/// libtiff, whose verdict stands. Never reads or writes outside `in` and `out`.
bool lzwDecode(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes);

/// Encodes strips or tiles; one per thread, as it keeps its dictionary between calls.
class LzwEncoder
{
public:
    /// Replaces `out` with the coded `bytes` of `in`: a clear code, the codes, the end code.
    void encode(const uint8_t* in, size_t bytes, std::vector<uint8_t>& out);

private:
    std::vector<uint32_t> m_table; ///< open addressing on (prefix code, byte): key << 12 | code
    std::vector<uint8_t> m_coded; ///< room for the longest coding
};

/// How the samples of a strip or tile are stored around the LZW coding: horizontal differencing
/// (predictor 2) and byte order, which libtiff would otherwise undo and apply.
struct LzwSamples
{
    size_t rowBytes = 1; ///< of one row of the strip or tile
    int bits = 8; ///< 8 or 16 when differenced
    int stride = 0; ///< samples a pixel when differenced, else 0
    bool swapped = false; ///< 16-bit samples are stored in the other byte order than this machine's
};

/// Makes decoded bytes the samples libtiff hands out: in this machine's byte order, differencing undone.
void lzwSamplesFromFile(uint8_t* data, size_t bytes, const LzwSamples& how);
/// The other way, in place: differenced, in the file's byte order, ready to encode.
void lzwSamplesToFile(uint8_t* data, size_t bytes, const LzwSamples& how);
