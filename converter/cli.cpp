// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"

#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Parses one side of -resize: strtod reads the number, a trailing % makes it a percentage, and
// anything else after it is refused. For example, "50%" gives value 50 as a percentage, "640"
// gives 640 pixels, and "12.5" is refused while "12.5%" is accepted.
Length parseLength(const char* text)
{
    // The message is built once, so every rejection below quotes the text the user typed in the
    // same words.
    const std::string bad =
        std::string("bad size \"") + text + "\" (expected a percentage such as 50% or a pixel count)";
    char* end = nullptr;
    // strtod only sets errno on a range error, so it is cleared first; a stale ERANGE left by an
    // earlier call would otherwise reject a good value.
    errno = 0;
    const double value = std::strtod(text, &end);
    // end == text means no digits were read at all, and the isfinite check refuses the "inf" and
    // "nan" spellings that strtod accepts.
    if (end == text || errno == ERANGE || !std::isfinite(value))
        fail(ExitUsage, bad);
    Length length;
    length.value = value;
    if (*end == '%') {
        length.percent = true;
        ++end;
    } else {
        length.percent = false;
        // A pixel count must be whole: "640.0" passes because its floor equals it, while "640.5"
        // fails.
        if (value != std::floor(value))
            fail(ExitUsage, bad);
    }
    // Anything left after the number or its %, such as "640px" or "50%%", is refused.
    if (*end != '\0')
        fail(ExitUsage, bad);
    // Zero and negative sizes are checked after the format checks, so "-5%" gets this message
    // rather than the general one.
    if (value <= 0)
        fail(ExitUsage, std::string("bad size \"") + text + "\" (it must be above 0)");
    return length;
}

int parseQuality(const char* text)
{
    char* end = nullptr;
    // On overflow, strtol returns LONG_MIN or LONG_MAX, which the 1 to 100 range check refuses
    // anyway, so errno is not consulted here.
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 100)
        fail(ExitUsage, std::string("bad quality \"") + text + "\" (expected a whole number from 1 to 100)");
    return int(value);
}

long long parsePixels(const char* text)
{
    char* end = nullptr;
    errno = 0;
    // errno must be checked here because any positive value is allowed, so the LLONG_MAX that
    // strtoll returns on overflow would otherwise pass as a real size.
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < 1)
        fail(ExitUsage, std::string("bad box side \"") + text + "\" (expected a whole number of pixels above 0)");
    return value;
}

OutputFormat parseFormat(const char* text)
{
    // Names are compared exactly: "jpg" and "jpeg" both give Jpeg, but "JPG" is refused.
    const std::string name = text;
    if (name == "keep")
        return OutputFormat::Keep;
    if (name == "jpg" || name == "jpeg")
        return OutputFormat::Jpeg;
    if (name == "png")
        return OutputFormat::Png;
    if (name == "webp")
        return OutputFormat::WebP;
    fail(ExitUsage, "bad format \"" + name + "\" (expected jpg, png, webp or keep)");
}

} // namespace

Action parseCommandLine(int argc, char** argv, Options& options)
{
    // Help and version are recognised first only when they are the sole argument; any other single
    // argument is taken as the input, and the missing -o then fails below.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Action::Help;
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0))
        return Action::Version;
    if (argc < 2)
        fail(ExitUsage, "no input file given");

    // The input is always the last argument, so a file name that looks like
    // an option is still taken as a file name.
    options.input = argv[argc - 1];
    // Options are read only from argv[1] up to last - 1, so the input is never read as an option
    // or as an option's value.
    const int last = argc - 1;
    bool haveOutput = false;
    bool haveResize = false;
    for (int i = 1; i < last; ++i) {
        const char* arg = argv[i];
        // Checks that `count` values follow the option without reaching the input. With "prog -q
        // 80 in.jpg", last is 3 and i is 1, and 1 + 1 < 3 passes. With "prog -q in.jpg", 1 + 1 >=
        // 2 fails instead of reading the input as the quality.
        auto needs = [&](int count) {
            if (i + count >= last)
                fail(ExitUsage, std::string("option ") + arg + " needs " + (count == 1 ? "a value" : "two values"));
        };
        if (std::strcmp(arg, "-resize") == 0) {
            needs(2);
            // Each value is taken by advancing i, so the loop goes on after the values. A repeated
            // option simply overwrites the earlier one.
            options.width = parseLength(argv[++i]);
            options.height = parseLength(argv[++i]);
            // This flag is needed because width and height keep their 100% defaults and cannot
            // show whether -resize was given.
            haveResize = true;
        } else if (std::strcmp(arg, "-fit") == 0) {
            needs(2);
            options.fitWidth = parsePixels(argv[++i]);
            options.fitHeight = parsePixels(argv[++i]);
        } else if (std::strcmp(arg, "-format") == 0) {
            needs(1);
            options.format = parseFormat(argv[++i]);
        } else if (std::strcmp(arg, "-strip") == 0) {
            options.strip = true;
        } else if (std::strcmp(arg, "-keep-dates") == 0) {
            options.keepDates = true;
        } else if (std::strcmp(arg, "-o") == 0) {
            needs(1);
            options.output = argv[++i];
            haveOutput = true;
        } else if (std::strcmp(arg, "-q") == 0) {
            needs(1);
            options.quality = parseQuality(argv[++i]);
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            // Options before a help or version flag have already been parsed, so a bad value
            // earlier on still fails before help is shown.
            return Action::Help;
        } else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
            return Action::Version;
        } else {
            fail(ExitUsage, std::string("unknown option \"") + arg + "\"");
        }
    }
    // fitWidth above 0 serves as the -fit flag, because parsePixels refuses values below 1 and the
    // default is 0.
    if (haveResize && options.fitWidth > 0)
        fail(ExitUsage, "-resize and -fit cannot be used together");
    if (!haveOutput)
        fail(ExitUsage, "no output file given (use -o OUTPUT)");
    // An empty -o "" or an empty last argument passes the checks above, so empty names are caught
    // here.
    if (options.output.empty() || options.input.empty())
        fail(ExitUsage, "empty file name");
    return Action::Convert;
}

long long scaledLength(long long source, const Length& length)
{
    // For example, 33% of a 640-pixel side is 211.2, and floor(211.7) gives 211. A pixel length is
    // used as given, and adding 0.5 before floor rounds halves up.
    const double exact = length.percent ? double(source) * length.value / 100.0 : length.value;
    const double rounded = std::floor(exact + 0.5);
    // A tiny percentage, such as 0.01% of 50 pixels (0.005), becomes 1, so no side is ever empty.
    if (rounded < 1)
        return 1;
    // Anything this large is refused later by the pixel limit; clamping keeps the arithmetic safe.
    return rounded > 1e12 ? (long long)1e12 : (long long)rounded;
}

void fitLengths(long long width, long long height, long long boxWidth, long long boxHeight, long long& outWidth,
                long long& outHeight)
{
    // The scale is the smaller of the two box ratios, capped at 1 so the image is never enlarged.
    // For example, 4000x3000 in an 800x800 box gives ratios 0.2 and 0.267, so the scale is 0.2 and
    // the result is 800x600.
    const double scale = std::min({double(boxWidth) / double(width), double(boxHeight) / double(height), 1.0});
    const Length length{scale * 100.0, true};
    // Each side is also capped at both the box side and the source side, so rounding can never
    // push a side past either.
    outWidth = std::min(scaledLength(width, length), std::min(width, boxWidth));
    outHeight = std::min(scaledLength(height, length), std::min(height, boxHeight));
}

const char* helpText()
{
    // This is a string literal with static storage, so the pointer stays valid and the caller
    // neither frees nor copies it.
    return "Usage: vellumdrop-convert [-resize W H | -fit W H] -o OUTPUT [-q QUALITY]\n"
           "                          [-format FORMAT] [-strip] [-keep-dates] INPUT\n"
           "       vellumdrop-convert --serve\n"
           "\n"
           "Shrinks one image and writes it in the same format as INPUT (judged by\n"
           "its content), or in FORMAT. Reads and writes JPEG, PNG, GIF (also\n"
           "animated), BMP and WebP; also TIFF, HEIC, AVIF and JPEG XL where\n"
           "libtiff, libheif and libjxl are installed.\n"
           "\n"
           "  -resize W H  new width and height, each a percentage of the source's\n"
           "               (\"50%\") or a pixel count (\"640\"); default 100% 100%\n"
           "  -fit W H     as large as fits inside W x H pixels, aspect kept, never\n"
           "               enlarged; the box is taken the way the picture is shown\n"
           "               (an EXIF quarter turn swaps it)\n"
           "  -o OUTPUT    the file to write; written beside itself under a temporary\n"
           "               name and renamed into place only when complete\n"
           "  -q QUALITY   quality of a lossy output (JPEG, WebP, HEIC, AVIF, JPEG XL,\n"
           "               JPEG in TIFF), 1 to 100; default: the source's own (a lossy\n"
           "               WebP records none: 80); when the format changes, JPEG 90\n"
           "               and WebP 80\n"
           "  -format F    jpg, png, webp, or keep (the default: the source's format);\n"
           "               transparency written as JPEG goes onto white; an animation\n"
           "               written as another format keeps its first frame, a TIFF\n"
           "               its first page\n"
           "  -strip       drop EXIF, XMP, IPTC and text chunks; the ICC profile and\n"
           "               the EXIF orientation stay, so the picture looks the same\n"
           "  -keep-dates  give OUTPUT the access and modification times of INPUT\n"
           "               (to the nanosecond where the file system keeps them)\n"
           "  --serve      convert one image after another in one process: each is\n"
           "               read from standard input as its arguments, each ended by a\n"
           "               NUL byte, and then an empty argument; each answer on\n"
           "               standard output is a line \"EXIT LENGTH\" and then the\n"
           "               LENGTH bytes a single run would have written on standard\n"
           "               error; ends at the end of the input\n"
           "  -h, --help   show this text\n"
           "  -V, --version\n"
           "               show the version and the licence\n"
           "\n"
           "INPUT is always the last argument, whatever characters it holds.\n"
           "\n"
           "Exit codes:\n"
           "  0  the image was written\n"
           "  1  internal error (out of memory, or a fault in this program)\n"
           "  2  usage error (bad option, size or quality)\n"
           "  3  the input cannot be read: missing, unreadable, empty, truncated or corrupt\n"
           "  4  the input is not an image in a supported format\n"
           "  5  the output cannot be written (also: it would overwrite the input)\n"
           "  6  the image is too large (over 2^28 pixels, about 268 megapixels, in or out)\n";
}
