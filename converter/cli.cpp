#include "cli.h"

#include "failure.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

Length parseLength(const char* text)
{
    const std::string bad = std::string("bad size \"") + text
        + "\" (expected a percentage such as 50% or a pixel count)";
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || errno == ERANGE || !std::isfinite(value))
        fail(ExitUsage, bad);
    Length length;
    length.value = value;
    if (*end == '%') {
        length.percent = true;
        ++end;
    } else {
        length.percent = false;
        if (value != std::floor(value))
            fail(ExitUsage, bad);
    }
    if (*end != '\0')
        fail(ExitUsage, bad);
    if (value <= 0)
        fail(ExitUsage, std::string("bad size \"") + text + "\" (it must be above 0)");
    return length;
}

int parseQuality(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 100)
        fail(ExitUsage, std::string("bad quality \"") + text + "\" (expected a whole number from 1 to 100)");
    return int(value);
}

} // namespace

Action parseCommandLine(int argc, char** argv, Options& options)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Action::Help;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return Action::Version;
    if (argc < 2)
        fail(ExitUsage, "no input file given");

    // The input is always the last argument, so a file name that looks like
    // an option is still taken as a file name.
    options.input = argv[argc - 1];
    const int last = argc - 1;
    bool haveOutput = false;
    for (int i = 1; i < last; ++i) {
        const char* arg = argv[i];
        auto needs = [&](int count) {
            if (i + count >= last)
                fail(ExitUsage, std::string("option ") + arg + " needs " + (count == 1 ? "a value" : "two values"));
        };
        if (std::strcmp(arg, "-resize") == 0) {
            needs(2);
            options.width = parseLength(argv[++i]);
            options.height = parseLength(argv[++i]);
        } else if (std::strcmp(arg, "-o") == 0) {
            needs(1);
            options.output = argv[++i];
            haveOutput = true;
        } else if (std::strcmp(arg, "-q") == 0) {
            needs(1);
            options.quality = parseQuality(argv[++i]);
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            return Action::Help;
        } else if (std::strcmp(arg, "--version") == 0) {
            return Action::Version;
        } else {
            fail(ExitUsage, std::string("unknown option \"") + arg + "\"");
        }
    }
    if (!haveOutput)
        fail(ExitUsage, "no output file given (use -o OUTPUT)");
    if (options.output.empty() || options.input.empty())
        fail(ExitUsage, "empty file name");
    return Action::Convert;
}

long long scaledLength(long long source, const Length& length)
{
    const double exact = length.percent ? double(source) * length.value / 100.0 : length.value;
    const double rounded = std::floor(exact + 0.5);
    if (rounded < 1)
        return 1;
    // Anything this large is refused later by the pixel limit; clamping keeps the arithmetic safe.
    return rounded > 1e12 ? (long long)1e12 : (long long)rounded;
}

const char* helpText()
{
    return "Usage: vellumdrop-convert -resize W H -o OUTPUT [-q QUALITY] INPUT\n"
           "\n"
           "Shrinks one image and writes it in the same format as INPUT (judged by\n"
           "its content). Reads and writes JPEG, PNG, GIF (also animated), BMP and WebP.\n"
           "\n"
           "  -resize W H  new width and height, each a percentage of the source's\n"
           "               (\"50%\") or a pixel count (\"640\"); default 100% 100%\n"
           "  -o OUTPUT    the file to write; written beside itself under a temporary\n"
           "               name and renamed into place only when complete\n"
           "  -q QUALITY   JPEG and WebP quality, 1 to 100; default: the source's own\n"
           "  --help       show this text\n"
           "  --version    show the version\n"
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
