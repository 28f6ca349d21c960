// SPDX-License-Identifier: GPL-3.0-or-later
#include "exif.h"

#include "tiffbytes.h"

#include <cstdint>
#include <cstring>

namespace {

/// A view of a TIFF structure that never reads or writes outside its bytes.
class Tiff
{
public:
    Tiff(unsigned char* data, size_t size)
    {
        // Skipping an "Exif\0\0" prefix makes every offset count from the TIFF header, as TIFF
        // offsets do.
        const size_t prefix = exifPrefixLength(data, size);
        data += prefix;
        size -= prefix;
        m_data = data;
        m_size = size;
        // An unknown byte-order mark, or fewer than 8 bytes, sets the size to 0, so valid() is
        // false, every read returns 0 and every write does nothing.
        if (size >= 8 && std::memcmp(data, "II*\0", 4) == 0)
            m_order.bigEndian = false;
        else if (size >= 8 && std::memcmp(data, "MM\0*", 4) == 0)
            m_order.bigEndian = true;
        else
            m_size = 0;
    }

    bool valid() const { return m_size > 0; }
    uint32_t firstIfd() const { return read32(4); }

    // A read past the end returns 0, which callers treat as absent; a write past the end is
    // dropped.
    uint16_t read16(size_t at) const { return at + 2 > m_size ? 0 : uint16_t(m_order.get(m_data + at, 2)); }
    uint32_t read32(size_t at) const { return at + 4 > m_size ? 0 : uint32_t(m_order.get(m_data + at, 4)); }
    void write16(size_t at, uint16_t v)
    {
        if (at + 2 <= m_size)
            m_order.put(m_data + at, 2, v);
    }
    void write32(size_t at, uint32_t v)
    {
        if (at + 4 <= m_size)
            m_order.put(m_data + at, 4, v);
    }

    /// Offset of the 12-byte entry for a tag in the IFD at `ifd`, or 0.
    size_t findEntry(uint32_t ifd, uint16_t tag) const
    {
        // An IFD cannot start inside the 8-byte header, so an offset below 8, including the 0 an
        // out-of-range read gives, means there is none.
        if (ifd < 8 || ifd + 2 > m_size)
            return 0;
        const uint16_t count = read16(ifd);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + size_t(i) * 12;
            // Entries are 12 bytes each after the 2-byte count, and the scan stops at the first
            // entry that would run past the end, so an overstated count never reads outside the
            // bytes.
            if (entry + 12 > m_size)
                return 0;
            if (read16(entry) == tag)
                return entry;
        }
        return 0;
    }

    /// Sets a one-value SHORT or LONG entry, widening a SHORT when the value needs it.
    void setNumber(size_t entry, uint32_t value)
    {
        // Only single-value entries are changed, and an entry of any type other than SHORT or LONG
        // is left alone.
        if (entry == 0 || read32(entry + 4) != 1)
            return;
        const uint16_t type = read16(entry + 2);
        if (type == tifftype::Short && value <= 0xFFFF) {
            // A SHORT sits in the first two bytes of the 4-byte value field, so the other two are
            // zeroed. A value over 65535, such as a width of 70000, turns the entry into a LONG
            // instead.
            write16(entry + 8, uint16_t(value));
            write16(entry + 10, 0);
        } else if (type == tifftype::Short || type == tifftype::Long) {
            write16(entry + 2, tifftype::Long);
            write32(entry + 8, value);
        }
    }

private:
    unsigned char* m_data = nullptr;
    size_t m_size = 0;
    TiffByteOrder m_order;
};

} // namespace

void updateExifPixelSize(unsigned char* data, size_t size, int width, int height)
{
    Tiff tiff(data, size);
    if (!tiff.valid())
        return;
    const uint32_t ifd0 = tiff.firstIfd();
    // A missing tag makes findEntry return 0, which setNumber ignores.
    tiff.setNumber(tiff.findEntry(ifd0, tifftag::ImageWidth), uint32_t(width));
    tiff.setNumber(tiff.findEntry(ifd0, tifftag::ImageLength), uint32_t(height));
    const size_t pointer = tiff.findEntry(ifd0, tifftag::ExifIfd);
    if (pointer == 0)
        return;
    // The EXIF IFD's offset is the LONG value held at byte 8 of the pointer entry.
    const uint32_t exifIfd = tiff.read32(pointer + 8);
    tiff.setNumber(tiff.findEntry(exifIfd, tifftag::PixelXDimension), uint32_t(width));
    tiff.setNumber(tiff.findEntry(exifIfd, tifftag::PixelYDimension), uint32_t(height));
}

void setExifOrientation(unsigned char* data, size_t size, int orientation)
{
    Tiff tiff(data, size);
    if (!tiff.valid())
        return;
    const size_t entry = tiff.findEntry(tiff.firstIfd(), tifftag::Orientation);
    // Only a SHORT orientation is rewritten, so setNumber never widens it to a LONG here.
    if (entry != 0 && tiff.read16(entry + 2) == tifftype::Short)
        tiff.setNumber(entry, uint32_t(orientation));
}

int exifOrientation(const unsigned char* data, size_t size)
{
    // The view only writes when asked to; reading leaves the bytes alone.
    Tiff tiff(const_cast<unsigned char*>(data), size);
    if (!tiff.valid())
        return 0;
    const size_t entry = tiff.findEntry(tiff.firstIfd(), tifftag::Orientation);
    if (entry == 0 || tiff.read16(entry + 2) != tifftype::Short || tiff.read32(entry + 4) != 1)
        return 0;
    const int orientation = tiff.read16(entry + 8);
    return orientation >= 1 && orientation <= 8 ? orientation : 0;
}

std::vector<unsigned char> strippedExif(const unsigned char* data, size_t size)
{
    const int orientation = exifOrientation(data, size);
    // Orientation 1, or none at all, means the pixels are already stored upright, so there is
    // nothing to keep and the block is empty.
    if (orientation <= 1)
        return {};
    // Little-endian TIFF header, one IFD with one SHORT entry, no next IFD.
    std::vector<unsigned char> block = {
        'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, tifftype::Short, 0, 1, 0, 0, 0, uint8_t(orientation),
        0,   0,   0,  0, 0, 0, 0};
    // The source's prefix, 0 or 6 bytes, goes before the header, so the result keeps the same form
    // as the source.
    block.insert(block.begin(), data, data + exifPrefixLength(data, size));
    return block;
}

size_t exifPrefixLength(const unsigned char* data, size_t size)
{
    return size >= kExifPrefixSize && std::memcmp(data, kExifPrefix, kExifPrefixSize) == 0 ? kExifPrefixSize : 0;
}

size_t exifBoxStart(const unsigned char* data, size_t size)
{
    if (size <= 4)
        return 0;
    // The first four bytes hold a big-endian offset counted from just after them. For example, an
    // offset of 0 puts the TIFF start at byte 4, or at byte 10 when an "Exif\0\0" prefix follows.
    const size_t offset = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
    // An offset of size - 4 or more would place the start at or past the end of the payload.
    if (offset >= size - 4)
        return 0;
    const size_t at = 4 + offset;
    return at + exifPrefixLength(data + at, size - at);
}
