// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli.h"
#include "sniff.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class AtomicOutput;

/// The largest image read or written, in pixels: enough for any camera,
/// small enough that no input can make the converter exhaust memory or time.
constexpr long long kMaxPixels = 1LL << 28;

/// The longest side read or written: the resampler's tables and every row
/// buffer (and the encoder's ring of rows) grow with the width, so a long
/// thin image must not cost more than a square one of the same pixels.
constexpr long long kMaxImageSide = 1LL << 18;

struct Size
{
    int width = 0;
    int height = 0;
};

/// Everything a format's converter needs: the open input, what was asked, the output.
struct Job
{
    const Options& options;
    FILE* input; ///< positioned at the first byte
    AtomicOutput& output;
    /// Said on stderr after a successful conversion (e.g. transparency put on white).
    std::string note;

    /// The output size for a source of this size; refuses sources and results over the pixel limit.
    /// `transposed`: the source is shown with its sides swapped (an orientation of 5 to 8), and the
    /// requested width and height (or -fit box) apply to it as it is shown.
    Size targetSize(long long width, long long height, bool transposed = false) const;
    /// True when -format asks for another format than the source's.
    bool writesOtherFormat(Format source) const;
    /// The quality to encode at: -q if given, else the source's.
    int quality(int sourceQuality) const { return options.quality > 0 ? options.quality : sourceQuality; }
};

/// The most pixels an animation may decode and compose, over all its frames
/// (each frame's own pixels and the canvas's).
constexpr long long kMaxAnimationPixels = 2 * kMaxPixels;

/// The most memory one decoded image may take where a format cannot be
/// streamed (interlaced PNG, progressive JPEG, WebP, a GIF canvas).
constexpr long long kMaxBufferBytes = 1LL << 30;

/// Refuses (with a too-large Failure) an image of more than kMaxPixels or with a side over kMaxImageSide.
void checkPixelLimit(long long width, long long height, const char* what);
/// Refuses (with a too-large Failure) a whole-image buffer over kMaxBufferBytes.
void checkBufferSize(long long bytes);
/// The whole input file, for decoders that read from memory (HEIF, JPEG XL, WebP); held
/// once, under the buffer limit.
std::vector<uint8_t> readWholeInput(FILE* input);
