#pragma once

#include <string>

/// One requested side length: a percentage of the source's, or a pixel count.
struct Length {
    double value = 100;
    bool percent = true;
};

/// What the command line asks for.
struct Options {
    Length width;
    Length height;
    std::string output;
    std::string input;
    int quality = -1; ///< -1: keep the source's own quality
};

enum class Action { Convert, Help, Version };

/// Reads the arguments into options; throws a usage Failure when they make no sense.
Action parseCommandLine(int argc, char** argv, Options& options);

/// The new length of a side: scaled and rounded to the nearest pixel, never below 1.
long long scaledLength(long long source, const Length& length);

/// The text printed by --help.
const char* helpText();
