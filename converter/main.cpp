#include "cli.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "sniff.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Opens the input for reading without ever blocking on a FIFO or device.
FILE* openInput(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(ExitBadInput, std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        fail(ExitBadInput, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        fail(ExitBadInput, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    if (st.st_size == 0) {
        close(fd);
        fail(ExitBadInput, "the file is empty");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        close(fd);
        fail(ExitInternal, std::strerror(error));
    }
    return file;
}

Format detectFormat(FILE* input)
{
    unsigned char head[32];
    const ssize_t got = pread(fileno(input), head, sizeof head, 0);
    if (got < 0)
        fail(ExitBadInput, std::strerror(errno));
    const Format format = sniffFormat(head, size_t(got));
    if (format != Format::Unknown)
        return format;
    if (const char* name = unsupportedFormatName(head, size_t(got)))
        fail(ExitUnsupported, std::string(name) + " images are not supported");
    fail(ExitUnsupported,
         "not an image in a supported format (JPEG, PNG, GIF, BMP, WebP, TIFF, JPEG XL, HEIC or AVIF)");
}

/// Converts; returns a note for the user (empty when there is none).
std::string convert(const Options& options)
{
    FILE* input = openInput(options.input);
    struct Closer
    {
        FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{input};

    refuseOverwritingInput(fileno(input), options.output);
    const Format format = detectFormat(input);
    AtomicOutput output(options.output);
    Job job{options, input, output, {}};
    switch (format) {
    case Format::Jpeg: convertJpeg(job); break;
    case Format::Png: convertPng(job); break;
    case Format::Gif: convertGif(job); break;
    case Format::Bmp: convertBmp(job); break;
    case Format::WebP: convertWebP(job); break;
    case Format::Tiff: convertTiff(job); break;
    case Format::Jxl: convertJxl(job); break;
    case Format::Heif: convertHeif(job); break;
    case Format::Unknown: break;
    }
    output.commit();
    return job.note;
}

int report(const Options& options, ExitCode code, const std::string& reason)
{
    if (options.input.empty())
        std::fprintf(stderr, "%s%s (see --help)\n", kLinePrefix, reason.c_str());
    else
        std::fprintf(stderr, "%s%s%s: %s\n", kLinePrefix, kCannotShrink, options.input.c_str(), reason.c_str());
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        switch (parseCommandLine(argc, argv, options)) {
        case Action::Help: std::fputs(helpText(), stdout); return ExitOk;
        case Action::Version: std::puts("vellumdrop-convert " VELLUMDROP_VERSION); return ExitOk;
        case Action::Convert: break;
        }
        installSignalCleanup();
        const std::string note = convert(options);
        // Said on stderr so that stdout stays free; the image was written.
        if (!note.empty())
            std::fprintf(stderr, "%s%s%s: %s\n", kLinePrefix, kNoteOn, options.input.c_str(), note.c_str());
        return ExitOk;
    } catch (const Failure& failure) {
        return report(options, failure.code, failure.reason);
    } catch (const std::bad_alloc&) {
        return report(options, ExitInternal, "out of memory");
    } catch (const std::exception& error) {
        return report(options, ExitInternal, error.what());
    }
}
