#include "sniff.h"

#include <cstring>
#include <initializer_list>

namespace {

bool startsWith(const unsigned char* head, size_t size, const char* magic, size_t length, size_t at = 0)
{
    return size >= at + length && std::memcmp(head + at, magic, length) == 0;
}

} // namespace

Format sniffFormat(const unsigned char* head, size_t size)
{
    if (startsWith(head, size, "\xFF\xD8\xFF", 3))
        return Format::Jpeg;
    if (startsWith(head, size, "\x89PNG\r\n\x1A\n", 8))
        return Format::Png;
    if (startsWith(head, size, "GIF87a", 6) || startsWith(head, size, "GIF89a", 6))
        return Format::Gif;
    if (startsWith(head, size, "RIFF", 4) && startsWith(head, size, "WEBP", 4, 8))
        return Format::WebP;
    // Classic and BigTIFF, either byte order.
    if (startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4) || startsWith(head, size, "II+\0", 4)
        || startsWith(head, size, "MM\0+", 4))
        return Format::Tiff;
    // A bare codestream, or the container's signature box.
    if (startsWith(head, size, "\xFF\x0A", 2) || startsWith(head, size, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12))
        return Format::Jxl;
    if (startsWith(head, size, "BM", 2) && size >= 18) {
        // "BM" alone is too weak a sign: also want a known info header size.
        const unsigned headerSize = head[14] | head[15] << 8 | head[16] << 16 | unsigned(head[17]) << 24;
        for (unsigned known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (headerSize == known)
                return Format::Bmp;
    }
    return Format::Unknown;
}

const char* unsupportedFormatName(const unsigned char* head, size_t size)
{
    if (startsWith(head, size, "ftyp", 4, 4)) {
        if (startsWith(head, size, "avif", 4, 8) || startsWith(head, size, "avis", 4, 8))
            return "AVIF";
        return "HEIF";
    }
    if (startsWith(head, size, "8BPS", 4))
        return "Photoshop";
    if (startsWith(head, size, "\0\0\1\0", 4))
        return "ICO";
    if (startsWith(head, size, "\0\0\0\x0CjP  ", 8) || startsWith(head, size, "\xFF\x4F\xFF\x51", 4))
        return "JPEG 2000";
    if (startsWith(head, size, "BM", 2))
        return "this kind of BMP";
    return nullptr;
}
