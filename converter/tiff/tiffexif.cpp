// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff/tiffexif.h"

#include "tiffbytes.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxBytes = 16 << 20; ///< more is not EXIF a shrunk copy needs
// copy() refuses anything deeper than this, which bounds recursion even when pointer tags form a
// cycle.
constexpr int kMaxDepth = 3;

// A short read counts as failure; there is no retry.
bool readAt(int fd, uint64_t offset, void* into, size_t size)
{
    return pread(fd, into, size, off_t(offset)) == ssize_t(size);
}

/// Copies one directory (and, through the pointer tags, the directories below it) into `out`.
class Copier
{
public:
    Copier(int fd, TiffExif& out, int width, int height) : m_fd(fd), m_out(out), m_width(width), m_height(height)
    {
        m_order.bigEndian = out.bigEndian;
        // Classic TIFF uses a 2-byte entry count, 12-byte entries and 4-byte offsets; BigTIFF uses
        // 8, 20 and 8.
        m_count = out.big ? 8 : 2;
        m_entry = out.big ? 20 : 12;
        m_word = out.big ? 8 : 4;
    }

    /// Where the copy starts in the output, or 0 when the directory is damaged.
    uint64_t copy(uint64_t offset, int depth)
    {
        uint8_t head[8];
        if (depth > kMaxDepth || !readAt(m_fd, offset, head, m_count))
            return 0;
        const uint64_t entries = m_order.get(head, m_count);
        // An empty directory or one with over 1000 entries is treated as damaged.
        if (entries == 0 || entries > 1000)
            return 0;
        // Room is made for the count, the entries and a next-directory word, but only the first
        // two are read. For example, a classic directory of 5 entries reads 62 bytes into a
        // 66-byte buffer.
        std::vector<uint8_t> dir(m_count + entries * m_entry + m_word);
        if (!readAt(m_fd, offset, dir.data(), dir.size() - m_word))
            return 0;
        m_order.put(&dir[dir.size() - m_word], m_word, 0); // no next directory
        const uint64_t at = append(dir);
        if (at == 0)
            return 0;
        for (uint64_t i = 0; i < entries; ++i) {
            // Entries are addressed by index into m_out.bytes, not by pointer, because append()
            // and nested copies grow the vector and may move it. The value patches below go
            // straight into the copy.
            const size_t e = size_t(at + m_count + i * m_entry);
            const uint16_t tag = uint16_t(m_order.get(&m_out.bytes[e], 2));
            const uint16_t type = uint16_t(m_order.get(&m_out.bytes[e + 2], 2));
            const uint64_t count = m_order.get(&m_out.bytes[e + 4], m_word);
            const size_t valueAt = e + 4 + m_word;
            const uint64_t bytes = tiffTypeSize(type) * count;
            // Checking the count alone first keeps the multiplication on the previous line from
            // mattering when it overflows.
            if (count > kMaxBytes || bytes > kMaxBytes)
                return 0;
            // The pixel-size tags are rewritten in place to the new size, in the width of their
            // own type.
            if ((tag == tifftag::PixelXDimension || tag == tifftag::PixelYDimension) && count == 1
                && (type == tifftype::Short || type == tifftype::Long))
                m_order.put(&m_out.bytes[valueAt], tiffTypeSize(type),
                            uint64_t(tag == tifftag::PixelXDimension ? m_width : m_height));
            // A pointer tag is followed only when it holds a single inline offset. Its recorded
            // position is rebased along with the data offsets.
            if ((tag == tifftag::ExifIfd || tag == tifftag::GpsIfd || tag == tifftag::InteropIfd) && count == 1
                && bytes <= m_word) {
                const uint64_t child = copy(m_order.get(&m_out.bytes[valueAt], bytes), depth + 1);
                m_order.put(&m_out.bytes[valueAt], m_word, child); // 0 (none) when the child is damaged
                m_out.offsets.push_back(valueAt);
                continue;
            }
            // A value that fits in the entry's word is stored inline, so nothing more is copied.
            if (bytes <= m_word)
                continue;
            std::vector<uint8_t> data(bytes);
            if (!readAt(m_fd, m_order.get(&m_out.bytes[valueAt], m_word), data.data(), data.size()))
                return 0;
            const uint64_t dataAt = append(data);
            if (dataAt == 0)
                return 0;
            // Out-of-line data is appended, and the entry is repointed at its place in the copy,
            // then recorded for rebasing.
            m_order.put(&m_out.bytes[valueAt], m_word, dataAt);
            m_out.offsets.push_back(valueAt);
        }
        return at;
    }

private:
    /// Appends on a word boundary; returns where, or 0 when the copy would grow too large.
    uint64_t append(const std::vector<uint8_t>& data)
    {
        if (m_out.bytes.empty())
            m_out.bytes.assign(8, 0); // offset 0 means "none", so nothing starts there
        // Padding rounds the size up to an even offset, for example 13 to 14.
        m_out.bytes.resize((m_out.bytes.size() + 1) & ~size_t(1));
        if (m_out.bytes.size() + data.size() > kMaxBytes)
            return 0;
        const uint64_t at = m_out.bytes.size();
        m_out.bytes.insert(m_out.bytes.end(), data.begin(), data.end());
        return at;
    }

    int m_fd;
    TiffExif& m_out;
    int m_width, m_height;
    TiffByteOrder m_order;
    size_t m_count = 2, m_entry = 12, m_word = 4;
};

} // namespace

TiffExif readTiffExif(int fd, uint64_t exifOffset, uint64_t gpsOffset, int width, int height)
{
    TiffExif out;
    uint8_t header[4];
    if (!readAt(fd, 0, header, 4))
        return out;
    // "MM" marks a big-endian file; anything else is read as little-endian.
    out.bigEndian = header[0] == 'M';
    // The version word is 42 for classic TIFF and 43 for BigTIFF. Its low byte sits at index 3 in
    // big-endian order and at index 2 in little-endian order.
    out.big = header[out.bigEndian ? 3 : 2] == 43;
    Copier copier(fd, out, width, height);
    const size_t offsetsBefore = out.offsets.size();
    if (exifOffset)
        out.exifAt = copier.copy(exifOffset, 0);
    if (gpsOffset)
        out.gpsAt = copier.copy(gpsOffset, 0);
    // With neither directory copied, no bytes are kept, so nothing is appended for this page.
    if (out.empty()) {
        out.bytes.clear();
        out.offsets.resize(offsetsBefore);
    }
    return out;
}

bool appendTiffExif(int fd, const std::vector<TiffExif>& pages)
{
    uint8_t header[16];
    if (!readAt(fd, 0, header, sizeof header))
        return false;
    TiffByteOrder order{header[0] == 'M'};
    const bool big = order.get(header + 2, 2) == 43;
    const size_t count = big ? 8 : 2, entry = big ? 20 : 12, word = big ? 8 : 4;
    // The first directory's offset follows the header: at byte 4 in classic TIFF, at byte 8 in
    // BigTIFF.
    uint64_t ifd = order.get(header + (big ? 8 : 4), word);
    // Output directories are walked in file order, one per entry of `pages`. This relies on the
    // writer pushing one TiffExif per page in the same order.
    for (const TiffExif& page : pages) {
        // The output has fewer directories than there are pages.
        if (ifd == 0)
            return false;
        uint8_t head[8];
        if (!readAt(fd, ifd, head, count))
            return false;
        const uint64_t entries = order.get(head, count);
        std::vector<uint8_t> dir(entries * entry + word);
        if (!readAt(fd, ifd + count, dir.data(), dir.size()))
            return false;
        if (!page.empty()) {
            struct stat st;
            if (fstat(fd, &st) != 0)
                return false;
            // Each copy goes at the current end of the file, rounded up to an even offset.
            const uint64_t base = (uint64_t(st.st_size) + 1) & ~uint64_t(1);
            std::vector<uint8_t> bytes = page.bytes;
            for (size_t at : page.offsets) {
                const uint64_t value = order.get(&bytes[at], word);
                // Offsets stored as 0 (a damaged child) stay 0; every other offset is moved by
                // `base`.
                if (value)
                    order.put(&bytes[at], word, value + base);
            }
            if (pwrite(fd, bytes.data(), bytes.size(), off_t(base)) != ssize_t(bytes.size()))
                return false;
            for (uint64_t i = 0; i < entries; ++i) {
                uint8_t* e = &dir[i * entry];
                const uint64_t tag = order.get(e, 2);
                const uint64_t root = tag == tifftag::ExifIfd ? page.exifAt : tag == tifftag::GpsIfd ? page.gpsAt : 0;
                if (root) {
                    // Only the changed value word is written back, at its place in the file.
                    order.put(e + 4 + word, word, base + root);
                    if (pwrite(fd, e + 4 + word, word, off_t(ifd + count + i * entry + 4 + word)) != ssize_t(word))
                        return false;
                }
            }
        }
        // The next-directory word sits after the last entry.
        ifd = order.get(&dir[entries * entry], word);
    }
    return true;
}

std::vector<uint8_t> exifBlock(const TiffExif& exif, std::vector<std::pair<uint16_t, std::string>> texts,
                               int orientation)
{
    if (exif.empty() || exif.big)
        return {};
    const TiffByteOrder order{exif.bigEndian};
    struct Entry
    {
        uint16_t tag, type;
        std::vector<uint8_t> value; ///< in the file's byte order
    };
    std::vector<Entry> entries;
    // Stores a single number in its type's size, in the file's byte order.
    auto number = [&](uint16_t tag, uint16_t type, uint64_t value) {
        Entry e{tag, type, std::vector<uint8_t>(tiffTypeSize(type))};
        order.put(e.value.data(), e.value.size(), value);
        entries.push_back(std::move(e));
    };
    for (const auto& [tag, text] : texts)
        if (!text.empty())
            entries.push_back(
                {tag, tifftype::Ascii, std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1)});
    number(tifftag::Orientation, tifftype::Short, uint64_t(orientation));
    if (exif.exifAt)
        number(tifftag::ExifIfd, tifftype::Long, exif.exifAt);
    if (exif.gpsAt)
        number(tifftag::GpsIfd, tifftype::Long, exif.gpsAt);
    // Entries must be in ascending tag order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

    // The copy keeps its first 8 bytes free (no directory starts at offset 0): the header goes there,
    // so the copied directories' offsets hold as they are.
    std::vector<uint8_t> out = exif.bytes;
    out.resize((out.size() + 1) & ~size_t(1));
    const size_t ifd = out.size();
    // The directory is a 2-byte count, 12 bytes per entry and a 4-byte next offset.
    out.resize(ifd + 2 + entries.size() * 12 + 4, 0); // the next directory's offset stays 0
    order.put(&out[ifd], 2, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = ifd + 2 + i * 12;
        const Entry& e = entries[i];
        order.put(&out[at], 2, e.tag);
        order.put(&out[at + 2], 2, e.type);
        // The count is measured in values of the entry's type, not in bytes.
        order.put(&out[at + 4], 4, e.value.size() / tiffTypeSize(e.type));
        // Values of 4 bytes or fewer sit in the entry itself, left-aligned.
        if (e.value.size() <= 4) {
            std::memcpy(&out[at + 8], e.value.data(), e.value.size());
            continue;
        }
        out.resize((out.size() + 1) & ~size_t(1));
        // Larger values go after the directory on an even offset, and the entry points at them.
        order.put(&out[at + 8], 4, out.size());
        out.insert(out.end(), e.value.begin(), e.value.end());
    }
    // The header fills the 8 bytes the copy left free: byte order, 42, then the new directory's
    // offset.
    out[0] = out[1] = exif.bigEndian ? 'M' : 'I';
    order.put(&out[2], 2, 42);
    order.put(&out[4], 4, ifd);
    return out;
}
