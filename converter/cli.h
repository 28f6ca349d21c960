// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/// One requested side length: a percentage of the source's, or a pixel count.
struct Length
{
    double value = 100;
    bool percent = true;
};

/// The format written: the source's own, or one asked for with -format.
enum class OutputFormat { Keep, Jpeg, Png, WebP };

/// What the command line asks for.
struct Options
{
    Length width;
    Length height;
    long long fitWidth = 0; ///< with fitHeight: the box of -fit, 0 when not given
    long long fitHeight = 0;
    OutputFormat format = OutputFormat::Keep;
    bool strip = false; ///< drop EXIF (all but the orientation), XMP, IPTC and text
    bool keepDates = false; ///< the output takes the input's access and modification times
    std::string output;
    std::string input;
    int quality = -1; ///< -1: keep the source's own quality
};

enum class Action { Convert, Help, Version };

/// Reads the arguments into options; throws a usage Failure when they make no sense.
Action parseCommandLine(int argc, char** argv, Options& options);

/// The new length of a side: scaled and rounded to the nearest pixel, never below 1.
long long scaledLength(long long source, const Length& length);

/// The size inside a box of boxWidth x boxHeight: the largest with the source's
/// aspect, never larger than the source, each side rounded as scaledLength() does.
void fitLengths(long long width, long long height, long long boxWidth, long long boxHeight, long long& outWidth,
                long long& outHeight);

/// The text printed by --help.
const char* helpText();
