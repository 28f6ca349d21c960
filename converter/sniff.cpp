// SPDX-License-Identifier: GPL-3.0-or-later
#include "sniff.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

bool startsWith(const unsigned char* head, size_t size, const char* magic, size_t length, size_t at = 0)
{
    return size >= at + length && std::memcmp(head + at, magic, length) == 0;
}

/// An ISO media file whose major brand, or a compatible brand within `head`,
/// names a HEIF still image (HEVC, AV1 or the generic image brands).
bool isHeif(const unsigned char* head, size_t size)
{
    if (!startsWith(head, size, "ftyp", 4, 4) || size < 12)
        return false;
    const size_t boxSize = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
    const size_t end = std::min(size, boxSize);
    for (size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12)
            continue; // the minor version, not a brand
        for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
            if (startsWith(head, size, brand, 4, at))
                return true;
    }
    return false;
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
    if (isHeif(head, size))
        return Format::Heif;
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
