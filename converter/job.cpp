// SPDX-License-Identifier: GPL-3.0-or-later
#include "job.h"

#include "failure.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

void checkPixelLimit(long long width, long long height, const char* what)
{
    if (width <= 0 || height <= 0)
        fail(ExitBadInput, std::string("the ") + what + " has no pixels");
    // Sides are checked before the product, so with both at most 2^18 the product stays under 2^36
    // and cannot overflow; for example, 20000x20000 is 4e8 pixels, over the 2^28 limit.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxPixels)
        fail(ExitTooLarge,
             std::string("the ") + what + " is too large (" + std::to_string(width) + "x" + std::to_string(height)
                 + " pixels; the limit is " + std::to_string(kMaxPixels / 1000000) + " megapixels and "
                 + std::to_string(kMaxImageSide) + " pixels a side)");
}

void checkBufferSize(long long bytes)
{
    // The sizes are reported in whole megabytes, rounded down by the shift.
    if (bytes > kMaxBufferBytes)
        fail(ExitTooLarge,
             "the image is too large to hold in memory (" + std::to_string(bytes >> 20) + " MB; the limit is "
                 + std::to_string(kMaxBufferBytes >> 20) + " MB)");
}

std::vector<uint8_t> readWholeInput(FILE* input)
{
    struct stat st;
    if (fstat(fileno(input), &st) != 0)
        fail(ExitBadInput, "cannot read the file");
    // The size from fstat is checked before allocating, so a huge file fails as too large instead
    // of exhausting memory.
    checkBufferSize(st.st_size);
    std::vector<uint8_t> bytes(size_t(st.st_size));
    if (std::fread(bytes.data(), 1, bytes.size(), input) != bytes.size())
        fail(ExitBadInput, "cannot read the file");
    return bytes;
}

Size Job::targetSize(long long width, long long height, bool transposed) const
{
    checkPixelLimit(width, height, "image");
    long long w = 0, h = 0;
    // When transposed, the box's sides swap, so a 800x600 box applies to the picture as shown.
    if (options.fitWidth > 0) {
        fitLengths(width, height, transposed ? options.fitHeight : options.fitWidth,
                   transposed ? options.fitWidth : options.fitHeight, w, h);
    } else {
        w = scaledLength(width, transposed ? options.height : options.width);
        h = scaledLength(height, transposed ? options.width : options.height);
    }
    // The result is checked too, so upscaling cannot pass the limits; passing also keeps both
    // sides within int.
    checkPixelLimit(w, h, "requested size");
    return Size{int(w), int(h)};
}

bool Job::writesOtherFormat(Format source) const
{
    switch (options.format) {
    case OutputFormat::Keep: return false;
    case OutputFormat::Jpeg: return source != Format::Jpeg;
    case OutputFormat::Png: return source != Format::Png;
    case OutputFormat::WebP: return source != Format::WebP;
    }
    // Reached only for a value outside the enumerators.
    return false;
}
