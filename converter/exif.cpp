#include "exif.h"

#include <cstdint>
#include <cstring>

namespace {

enum : uint16_t {
    TagImageWidth = 0x0100,
    TagImageLength = 0x0101,
    TagOrientation = 0x0112,
    TagExifIfd = 0x8769,
    TagPixelX = 0xA002,
    TagPixelY = 0xA003,
    TypeShort = 3,
    TypeLong = 4,
};

/// A view of a TIFF structure that never reads or writes outside its bytes.
class Tiff
{
public:
    Tiff(unsigned char* data, size_t size)
    {
        if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
            data += 6;
            size -= 6;
        }
        m_data = data;
        m_size = size;
        if (size >= 8 && std::memcmp(data, "II*\0", 4) == 0)
            m_little = true;
        else if (size >= 8 && std::memcmp(data, "MM\0*", 4) == 0)
            m_little = false;
        else
            m_size = 0;
    }

    bool valid() const { return m_size > 0; }
    uint32_t firstIfd() const { return read32(4); }

    uint16_t read16(size_t at) const
    {
        if (at + 2 > m_size)
            return 0;
        return m_little ? uint16_t(m_data[at] | m_data[at + 1] << 8) : uint16_t(m_data[at] << 8 | m_data[at + 1]);
    }
    uint32_t read32(size_t at) const
    {
        if (at + 4 > m_size)
            return 0;
        const unsigned char* p = m_data + at;
        return m_little ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                        : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    }
    void write16(size_t at, uint16_t v)
    {
        if (at + 2 > m_size)
            return;
        m_data[at + (m_little ? 0 : 1)] = uint8_t(v);
        m_data[at + (m_little ? 1 : 0)] = uint8_t(v >> 8);
    }
    void write32(size_t at, uint32_t v)
    {
        if (at + 4 > m_size)
            return;
        for (int i = 0; i < 4; ++i)
            m_data[at + (m_little ? i : 3 - i)] = uint8_t(v >> (8 * i));
    }

    /// Offset of the 12-byte entry for a tag in the IFD at `ifd`, or 0.
    size_t findEntry(uint32_t ifd, uint16_t tag) const
    {
        if (ifd < 8 || ifd + 2 > m_size)
            return 0;
        const uint16_t count = read16(ifd);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + size_t(i) * 12;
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
        if (entry == 0 || read32(entry + 4) != 1)
            return;
        const uint16_t type = read16(entry + 2);
        if (type == TypeShort && value <= 0xFFFF) {
            write16(entry + 8, uint16_t(value));
            write16(entry + 10, 0);
        } else if (type == TypeShort || type == TypeLong) {
            write16(entry + 2, TypeLong);
            write32(entry + 8, value);
        }
    }

private:
    unsigned char* m_data = nullptr;
    size_t m_size = 0;
    bool m_little = true;
};

} // namespace

void updateExifPixelSize(unsigned char* data, size_t size, int width, int height)
{
    Tiff tiff(data, size);
    if (!tiff.valid())
        return;
    const uint32_t ifd0 = tiff.firstIfd();
    tiff.setNumber(tiff.findEntry(ifd0, TagImageWidth), uint32_t(width));
    tiff.setNumber(tiff.findEntry(ifd0, TagImageLength), uint32_t(height));
    const size_t pointer = tiff.findEntry(ifd0, TagExifIfd);
    if (pointer == 0)
        return;
    const uint32_t exifIfd = tiff.read32(pointer + 8);
    tiff.setNumber(tiff.findEntry(exifIfd, TagPixelX), uint32_t(width));
    tiff.setNumber(tiff.findEntry(exifIfd, TagPixelY), uint32_t(height));
}

void setExifOrientation(unsigned char* data, size_t size, int orientation)
{
    Tiff tiff(data, size);
    if (!tiff.valid())
        return;
    const size_t entry = tiff.findEntry(tiff.firstIfd(), TagOrientation);
    if (entry != 0 && tiff.read16(entry + 2) == TypeShort)
        tiff.setNumber(entry, uint32_t(orientation));
}

int exifOrientation(const unsigned char* data, size_t size)
{
    // The view only writes when asked to; reading leaves the bytes alone.
    Tiff tiff(const_cast<unsigned char*>(data), size);
    if (!tiff.valid())
        return 0;
    const size_t entry = tiff.findEntry(tiff.firstIfd(), TagOrientation);
    if (entry == 0 || tiff.read16(entry + 2) != TypeShort || tiff.read32(entry + 4) != 1)
        return 0;
    const int orientation = tiff.read16(entry + 8);
    return orientation >= 1 && orientation <= 8 ? orientation : 0;
}

std::vector<unsigned char> strippedExif(const unsigned char* data, size_t size)
{
    const int orientation = exifOrientation(data, size);
    if (orientation <= 1)
        return {};
    const bool prefixed = size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0;
    // Little-endian TIFF header, one IFD with one SHORT entry, no next IFD.
    std::vector<unsigned char> block = {
        'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, TypeShort, 0, 1, 0, 0, 0, uint8_t(orientation),
        0,   0,   0,  0, 0, 0, 0};
    if (prefixed)
        block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return block;
}
