// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"
#include "dynlib.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "rowpipe.h"
#include "rowsource.h"
#include "sniff.h"

#include "common/copyrightnotice.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

/// Shrinks the image into its own format.
void convertSameFormat(Format format, Job& job)
{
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
}

/// The format's reader for writing another format.
std::unique_ptr<RowSource> openRowSource(Format format, Job& job)
{
    switch (format) {
    case Format::Jpeg: return openJpegSource(job);
    case Format::Png: return openPngSource(job);
    case Format::Gif: return openGifSource(job);
    case Format::Bmp: return openBmpSource(job);
    case Format::WebP: return openWebPSource(job);
    case Format::Jxl: return openJxlSource(job);
    case Format::Heif: return openHeifSource(job);
    case Format::Tiff: return openTiffSource(job);
    case Format::Unknown: break;
    }
    fail(ExitInternal, "no reader for this format");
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

#ifdef VELLUMDROP_TEST_FAULTS
/// Test builds only: VELLUMDROP_TEST_FAULT names the signal a conversion dies of once its temporary
/// file exists (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGKILL), so that tests see what each leaves;
/// "overflow-in-thread" overflows the stack of a worker thread.
[[gnu::noinline]] int overflowStack(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    return depth < INT_MAX ? overflowStack(depth + 1) + frame[0] : 0;
}

void testFault()
{
    const char* fault = std::getenv("VELLUMDROP_TEST_FAULT");
    if (!fault)
        return;
    const std::string name = fault;
    if (name == "overflow-in-thread")
        runThreads(2, [](int k) {
            if (k == 1)
                overflowStack(0);
        });
    if (name == "SIGILL")
        __builtin_trap();
    if (name == "SIGABRT")
        std::abort();
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGKILL}) {
        if (name == "SIG" + std::string(sigabbrev_np(signal)))
            raise(signal);
    }
}
#endif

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
    // The input's times as they were before it was read.
    struct stat inputStat
    {
    };
    if (options.keepDates && fstat(fileno(input), &inputStat) != 0)
        fail(ExitBadInput, std::strerror(errno));
    const Format format = detectFormat(input);
    AtomicOutput output(options.output);
#ifdef VELLUMDROP_TEST_FAULTS
    testFault();
#endif
    Job job{options, input, output, {}};
    // Another format goes through the format's reader and the one writer of other formats; the
    // source's own format is written by the format's converter, which keeps what it can.
    if (job.writesOtherFormat(format))
        writeOtherFormat(job, *openRowSource(format, job));
    else
        convertSameFormat(format, job);
    const struct timespec times[2] = {inputStat.st_atim, inputStat.st_mtim};
    output.commit(options.keepDates ? times : nullptr);
    return job.note;
}

/// The line a single run would write on stderr for a failure.
std::string failureLine(const Options& options, const std::string& reason)
{
    if (options.input.empty())
        return std::string(kLinePrefix) + reason + " (see --help)\n";
    return std::string(kLinePrefix) + kCannotShrink + options.input + ": " + reason + "\n";
}

/// What libraryOutOfMemory() says of the conversion under way (empty when there is none), written
/// before it starts: once memory has run out, building the line could fail too.
std::string g_outOfMemoryLine;
bool g_serving = false;
/// stderr as the converter found it: codec libraries' own messages are silenced while they work.
int g_reportFd = -1;

/// An allocation a codec library could not make (see setLibraryOutOfMemoryHandler): the
/// conversion fails as one of the converter's own would, and the process ends.
[[noreturn]] void libraryOutOfMemory()
{
    // A codec's threads can run out together: only the first reports, the others wait for the end.
    static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
    if (reporting.test_and_set())
        for (;;)
            pause();
    removeTemporaryOutput();
    const std::string& said = g_outOfMemoryLine;
    if (g_serving) {
        std::printf("%d %zu\n", int(ExitInternal), said.size());
        std::fwrite(said.data(), 1, said.size(), stdout);
        std::fflush(stdout);
    } else if (g_reportFd >= 0 && !said.empty()) {
        [[maybe_unused]] const ssize_t written = write(g_reportFd, said.data(), said.size());
    }
    _exit(ExitInternal);
}

/// One conversion from its arguments (argv[0] is the program's name). Returns the exit code;
/// `said` gets the lines meant for the user (a note, or the reason it failed).
int runConversion(int argc, char** argv, std::string& said, Action* action = nullptr)
{
    Options options;
    try {
        const Action asked = parseCommandLine(argc, argv, options);
        if (action)
            *action = asked;
        if (asked != Action::Convert) {
            if (!action)
                fail(ExitUsage, "--help and --version stand alone");
            return ExitOk;
        }
        g_outOfMemoryLine = failureLine(options, "out of memory");
        struct Done
        {
            ~Done() { g_outOfMemoryLine.clear(); }
        } done;
        const std::string note = convert(options);
        if (!note.empty())
            said = std::string(kLinePrefix) + kNoteOn + options.input + ": " + note + "\n";
        return ExitOk;
    } catch (const Failure& failure) {
        said = failureLine(options, failure.reason);
        return failure.code;
    } catch (const std::bad_alloc&) {
        said = failureLine(options, "out of memory");
        return ExitInternal;
    } catch (const std::exception& error) {
        said = failureLine(options, error.what());
        return ExitInternal;
    }
}

/// Reads one conversion's arguments from stdin: each ends with a NUL, and an empty one ends the
/// list. False at the end of the input (a list cut short is dropped).
bool readArguments(std::vector<std::string>& arguments)
{
    arguments.clear();
    std::string current;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\0') {
            current.push_back(char(c));
        } else if (current.empty()) {
            return true;
        } else {
            arguments.push_back(std::move(current));
            current.clear();
        }
    }
    return false;
}

/// Freed memory a serving converter keeps between conversions.
constexpr size_t kKeptFreeBytes = 16 << 20;

/// --serve: one conversion after another in this process, so that a long run pays for starting
/// the program once rather than once a file. Each answer is "EXIT LENGTH\n" on stdout followed
/// by the LENGTH bytes a single run would have written on stderr.
int serve()
{
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    while (readArguments(arguments)) {
        argv.assign(1, const_cast<char*>("vellumdrop-convert"));
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::string said;
        const int code = runConversion(int(argv.size() - 1), argv.data(), said);
        // What a large image needed goes back to the system, so that a waiting converter holds little;
        // after a small one there is little to give back, and keeping it saves the next one's page faults.
        if (mallinfo2().fordblks > kKeptFreeBytes)
            malloc_trim(0);
        std::printf("%d %zu\n", code, said.size());
        std::fwrite(said.data(), 1, said.size(), stdout);
        if (std::fflush(stdout) != 0)
            return ExitInternal;
    }
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    installSignalCleanup();
    static const int reportFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    g_reportFd = reportFd;
    setLibraryOutOfMemoryHandler(libraryOutOfMemory);
    g_serving = argc == 2 && std::strcmp(argv[1], "--serve") == 0;
    if (g_serving)
        return serve();
    std::string said;
    Action action = Action::Convert;
    const int code = runConversion(argc, argv, said, &action);
    switch (action) {
    case Action::Help: std::fputs(helpText(), stdout); break;
    case Action::Version:
        std::puts("vellumdrop-convert " VELLUMDROP_VERSION);
        std::fputs(copyrightnotice::text, stdout);
        break;
    case Action::Convert: std::fputs(said.c_str(), stderr); break; // stderr, so that stdout stays free
    }
    return code;
}
