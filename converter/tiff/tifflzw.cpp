// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/tifflzw.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint32_t kFirstCode = 258;
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
constexpr uint32_t kCodes = 1u << kMaxBits;
/// libtiff's table takes 1023 entries past the last code before it calls a stream damaged (some
/// writers clear late); entries past 4095 can never be named, so only their count is kept.
constexpr uint32_t kLibtiffTableEnd = kCodes - 1 + 1024;
/// libtiff's encoder clears when its next code would be this one, so a code never needs 13 bits.
constexpr uint32_t kEncoderLimit = kCodes - 2;

constexpr int kHashBits = 15; // eight times the most entries a table holds: few probes, measured fastest
constexpr uint32_t kEmpty = 0xFFFFFFFF; // would be code 4095 under prefix 4095, which is never made

uint64_t loadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

/// Codes, most significant bit first. The top `m_count` bits of `m_bits` are the next ones.
class BitReader
{
public:
    BitReader(const uint8_t* in, size_t bytes) : m_at(in), m_end(in + bytes) { }

    /// The next code of `width` bits, or false when fewer bits than that are left.
    bool next(int width, uint32_t& code)
    {
        if (m_count < width) {
            refill();
            if (m_count < width)
                return false;
        }
        code = uint32_t(m_bits >> (64 - width));
        m_bits <<= width;
        m_count -= width;
        return true;
    }

private:
    void refill()
    {
        if (m_end - m_at >= 8) {
            // Whole bytes only; the bits past them are the same data again and are ORed in again later.
            m_bits |= loadBigEndian64(m_at) >> m_count;
            const int take = (63 - m_count) >> 3;
            m_at += take;
            m_count += take * 8;
            return;
        }
        while (m_count <= 56 && m_at < m_end) {
            m_bits |= uint64_t(*m_at++) << (56 - m_count);
            m_count += 8;
        }
    }

    const uint8_t* m_at;
    const uint8_t* m_end;
    uint64_t m_bits = 0;
    int m_count = 0;
};

/// The strings of the first 256 codes, with room to read 16 bytes from any of them.
struct Roots
{
    uint8_t bytes[256 + 16];
    Roots()
    {
        for (int i = 0; i < 256 + 16; ++i)
            bytes[i] = uint8_t(i);
    }
};
const Roots kRoots;

/// Writes the 16 bytes at `from` to `to`: one load, then one store, so a source that overlaps
/// the destination is read whole before it is written.
inline void move16(uint8_t* to, const uint8_t* from)
{
    uint8_t block[16];
    std::memcpy(block, from, 16);
    std::memcpy(to, block, 16);
}

} // namespace

bool lzwDecode(const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes)
{
    if (outBytes == 0)
        return true;
    if (inBytes >= 2 && in[0] == 0 && (in[1] & 1))
        return false; // old-style codes, least significant bit first
    // A string is where it was first written into `out` (the first 256 in kRoots): a new entry
    // is the previous code's string and one byte more, the byte that follows it there.
    struct Entry
    {
        const uint8_t* from;
        size_t length;
    };
    std::array<Entry, kCodes> table;
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = {kRoots.bytes + i, 1};
    BitReader reader(in, inBytes);
    size_t op = 0;
    uint32_t free = kLibtiffTableEnd; // until the first clear code, as full as libtiff allows
    int width = kMinBits;
    Entry previous{nullptr, 0};
    uint32_t code = 0;
    while (reader.next(width, code) && code != kLzwEnd) {
        if (code == kLzwClear) {
            free = kFirstCode;
            width = kMinBits;
            if (!reader.next(width, code) || code == kLzwEnd)
                break;
            if (code > 255)
                return false;
            previous = {out + op, 1};
            out[op++] = uint8_t(code);
            if (op == outBytes)
                return true;
            continue;
        }
        if (free >= kLibtiffTableEnd)
            return false; // libtiff wants a clear code first, and one before its table overflows
        Entry e;
        const bool repeat = code >= free; // the previous string and its own first byte
        if (repeat) {
            if (code != free)
                return false;
            e = {previous.from, previous.length + 1};
        } else {
            e = table[code];
        }
        if (free < kCodes)
            table[free] = {previous.from, previous.length + 1};
        ++free;
        if (free == (1u << width) - 1 && width < kMaxBits)
            ++width;
        const size_t room = outBytes - op;
        uint8_t* to = out + op;
        size_t length = e.length;
        if (length <= 16 && room >= 16) {
            move16(to, e.from);
            if (repeat)
                to[length - 1] = e.from[0];
        } else {
            length = std::min(length, room);
            const size_t copied = repeat ? std::min(length, previous.length) : length;
            std::memcpy(to, e.from, copied);
            if (copied < length)
                to[copied] = e.from[0];
        }
        previous = {to, length};
        op += length;
        if (op == outBytes)
            return true;
    }
    return false; // the data ended before the strip did
}

void LzwEncoder::encode(const uint8_t* in, size_t bytes, std::vector<uint8_t>& out)
{
    // Each byte costs at most one 12-bit code, plus a clear code a table, the first and the end.
    m_coded.resize(bytes + bytes / 2 + bytes / 1024 + 16);
    uint8_t* op = m_coded.data();
    uint64_t pending = 0;
    int pendingBits = 0, width = kMinBits;
    auto put = [&](uint32_t code) {
        pending = pending << width | code;
        pendingBits += width;
        if (pendingBits >= 32) {
            pendingBits -= 32;
            const uint32_t word = __builtin_bswap32(uint32_t(pending >> pendingBits));
            std::memcpy(op, &word, 4);
            op += 4;
        }
    };
    m_table.resize(size_t(1) << kHashBits);
    auto clearTable = [&] { std::fill(m_table.begin(), m_table.end(), kEmpty); };
    const uint32_t mask = (1u << kHashBits) - 1;

    uint32_t free = kFirstCode;
    // After each code the decoder makes an entry: the code grows a bit early, and the table is
    // cleared before a code would need 13 bits.
    auto newEntry = [&] {
        if (++free == kEncoderLimit) {
            put(kLzwClear);
            clearTable();
            free = kFirstCode;
            width = kMinBits;
        } else if (free == 1u << width) {
            ++width;
        }
    };

    if (bytes > 0) {
        clearTable();
        put(kLzwClear);
        uint32_t prefix = in[0];
        for (size_t i = 1; i < bytes; ++i) {
            const uint32_t key = prefix << 8 | in[i];
            uint32_t h = (key * 2654435761u) >> (32 - kHashBits);
            uint32_t slot = m_table[h];
            while (slot != kEmpty && slot >> 12 != key) {
                h = (h + 1) & mask;
                slot = m_table[h];
            }
            if (slot != kEmpty) {
                prefix = slot & 0xFFF;
                continue;
            }
            put(prefix);
            m_table[h] = key << 12 | free;
            prefix = in[i];
            newEntry();
        }
        put(prefix);
        // The decoder makes an entry for this last code too, and may widen or clear before the end code.
        newEntry();
    }
    put(kLzwEnd);
    while (pendingBits >= 8) {
        pendingBits -= 8;
        *op++ = uint8_t(pending >> pendingBits);
    }
    if (pendingBits > 0)
        *op++ = uint8_t(pending << (8 - pendingBits));
    // Copied out at its size: coded strips may wait in memory for their turn to be written.
    out.assign(m_coded.data(), op);
}

namespace {

/// Undoes the differences of one row of 8-bit samples, `Stride` a pixel, the running sums kept in registers.
template<size_t Stride> void sumRow(uint8_t* p, size_t bytes)
{
    uint8_t sum[Stride];
    std::memcpy(sum, p, Stride);
    for (size_t i = Stride; i + Stride <= bytes; i += Stride)
        for (size_t s = 0; s < Stride; ++s)
            p[i + s] = sum[s] = uint8_t(sum[s] + p[i + s]);
}

/// Swaps the bytes of every 16-bit sample.
void swapPairs(uint8_t* data, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(data[i], data[i + 1]);
}

} // namespace

void lzwSamplesFromFile(uint8_t* data, size_t bytes, const LzwSamples& how)
{
    if (how.bits == 16 && how.swapped)
        swapPairs(data, bytes);
    if (how.stride == 0)
        return;
    const size_t stride = size_t(how.stride);
    for (size_t row = 0; row + how.rowBytes <= bytes; row += how.rowBytes) {
        uint8_t* p = data + row;
        if (how.bits == 8 && how.rowBytes % stride == 0 && (stride == 1 || stride == 3 || stride == 4)) {
            stride == 1       ? sumRow<1>(p, how.rowBytes)
                : stride == 3 ? sumRow<3>(p, how.rowBytes)
                              : sumRow<4>(p, how.rowBytes);
            continue;
        }
        if (how.bits == 8) {
            for (size_t i = stride; i < how.rowBytes; ++i)
                p[i] = uint8_t(p[i] + p[i - stride]);
            continue;
        }
        const size_t n = how.rowBytes / 2;
        for (size_t i = stride; i < n; ++i) {
            uint16_t a, b;
            std::memcpy(&a, data + row + 2 * (i - stride), 2);
            std::memcpy(&b, data + row + 2 * i, 2);
            b = uint16_t(a + b);
            std::memcpy(data + row + 2 * i, &b, 2);
        }
    }
}

void lzwSamplesToFile(uint8_t* data, size_t bytes, const LzwSamples& how)
{
    if (how.stride != 0) {
        const size_t stride = size_t(how.stride);
        for (size_t row = 0; row + how.rowBytes <= bytes; row += how.rowBytes) {
            // Back to front, so that each difference is taken from a sample not yet changed.
            if (how.bits == 8) {
                uint8_t* p = data + row;
                for (size_t i = how.rowBytes; i-- > stride;)
                    p[i] = uint8_t(p[i] - p[i - stride]);
                continue;
            }
            for (size_t i = how.rowBytes / 2; i-- > stride;) {
                uint16_t a, b;
                std::memcpy(&a, data + row + 2 * (i - stride), 2);
                std::memcpy(&b, data + row + 2 * i, 2);
                b = uint16_t(b - a);
                std::memcpy(data + row + 2 * i, &b, 2);
            }
        }
    }
    if (how.bits == 16 && how.swapped)
        swapPairs(data, bytes);
}
