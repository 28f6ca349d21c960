// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

enum class Format { Unknown, Jpeg, Png, Gif, Bmp, WebP, Tiff, Jxl, Heif };

/// Tells an image's format from its first bytes (at least 16 wanted), never from its name.
Format sniffFormat(const unsigned char* head, size_t size);

/// A short name for formats this program recognises but does not convert, or nullptr.
const char* unsupportedFormatName(const unsigned char* head, size_t size);
