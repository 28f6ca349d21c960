// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include "failure.h"
#include "tempname.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A signal handler may only touch plain static data, so the name of the
// temporary file lives here as well as in the AtomicOutput.
char g_tempPath[PATH_MAX + 64];
volatile sig_atomic_t g_haveTemp = 0;

extern "C" void removeTempAndDie(int signal)
{
    if (g_haveTemp)
        unlink(g_tempPath);
    // Ended by the same signal, so that whoever ran the converter sees what happened. After a
    // fault the signal stays blocked until the handler returns, and then the faulting
    // instruction or the raise ends the process with the default action.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

/// The signals that end the process and that a handler can see first: asked to end...
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
/// ...and a fault, in the converter or in a codec library (libjxl's checks abort).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

/// Creates the temporary file exclusively, without following a link. A file already of that name
/// holds this process's id, so it was left by an earlier process that had the same id.
int createTemp(const char* path)
{
    // Read and write, as mkstemp gives: libtiff reads back the directories of a file it writes.
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path, flags, 0600);
    if (fd < 0 && errno == EEXIST && unlink(path) == 0)
        fd = open(path, flags, 0600);
    return fd;
}

std::string reasonText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

} // namespace

AtomicOutput::AtomicOutput(std::string finalPath) : m_finalPath(std::move(finalPath))
{
    const size_t slash = m_finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : m_finalPath.substr(0, slash + 1);
    // Named after the output and this process, so that a batch can remove what a SIGKILL left.
    m_tempPath = temporaryOutputPath(m_finalPath, long(getpid()));
    if (m_tempPath.size() >= sizeof g_tempPath)
        fail(ExitCannotWrite, "the output path is too long");

    struct stat st;
    if (stat(m_finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail(ExitCannotWrite, "the output path " + m_finalPath + " is a folder");

    std::memcpy(g_tempPath, m_tempPath.c_str(), m_tempPath.size() + 1);
    // Block the cleanup signals while the file appears and its name is published.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signal : kStopSignals)
        sigaddset(&block, signal);
    sigprocmask(SIG_BLOCK, &block, &previous);
    m_fd = createTemp(g_tempPath);
    const int error = errno;
    if (m_fd >= 0)
        g_haveTemp = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (m_fd < 0)
        fail(ExitCannotWrite, reasonText(("cannot create a file in " + folder).c_str(), error));
}

AtomicOutput::~AtomicOutput()
{
    discard();
}

FILE* AtomicOutput::stream()
{
    if (!m_stream) {
        m_stream = fdopen(m_fd, "wb");
        if (!m_stream)
            fail(ExitCannotWrite, reasonText("cannot write the output", errno));
        setvbuf(m_stream, nullptr, _IOFBF, 1 << 16);
    }
    return m_stream;
}

void AtomicOutput::write(const void* data, size_t size)
{
    if (std::fwrite(data, 1, size, stream()) != size)
        fail(ExitCannotWrite, reasonText("cannot write the output", errno));
}

void AtomicOutput::commit(const struct timespec* times)
{
    if (m_stream) {
        const bool flushed = std::fflush(m_stream) == 0 && !std::ferror(m_stream);
        const int error = errno;
        std::fclose(m_stream);
        m_stream = nullptr;
        m_fd = -1;
        if (!flushed)
            fail(ExitCannotWrite, reasonText("cannot write the output", error));
    } else if (m_fd >= 0) {
        const bool closed = close(m_fd) == 0;
        const int error = errno;
        m_fd = -1;
        if (!closed)
            fail(ExitCannotWrite, reasonText("cannot write the output", error));
    }
    // The file was created private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(m_tempPath.c_str(), 0666 & ~mask);
    // Set before the rename, so that the file never shows under its name with other times.
    if (times && utimensat(AT_FDCWD, m_tempPath.c_str(), times, 0) != 0)
        fail(ExitCannotWrite, reasonText("cannot set the output's dates", errno));
    if (rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0)
        fail(ExitCannotWrite, reasonText(("cannot rename the output to " + m_finalPath).c_str(), errno));
    g_haveTemp = 0;
    m_tempPath.clear();
}

void AtomicOutput::discard()
{
    if (m_stream)
        std::fclose(m_stream);
    else if (m_fd >= 0)
        close(m_fd);
    m_stream = nullptr;
    m_fd = -1;
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        g_haveTemp = 0;
        m_tempPath.clear();
    }
}

void refuseOverwritingInput(int inputFd, const std::string& outputPath)
{
    struct stat in, out;
    if (fstat(inputFd, &in) == 0 && stat(outputPath.c_str(), &out) == 0 && in.st_dev == out.st_dev
        && in.st_ino == out.st_ino)
        fail(ExitCannotWrite, "the output " + outputPath + " is the input file itself");
}

void removeTemporaryOutput()
{
    if (g_haveTemp)
        unlink(g_tempPath);
    g_haveTemp = 0;
}

constexpr size_t kAlternateStackBytes = 64 << 10;

AlternateSignalStack::AlternateSignalStack()
{
    // One already there (a sanitizer's) is kept.
    stack_t stack{};
    if (sigaltstack(nullptr, &stack) != 0 || !(stack.ss_flags & SS_DISABLE))
        return;
    // Without memory for it the thread works on without one: this must not throw where nothing catches.
    m_memory.reset(new (std::nothrow) char[kAlternateStackBytes]);
    if (!m_memory)
        return;
    stack.ss_sp = m_memory.get();
    stack.ss_size = kAlternateStackBytes;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0)
        m_memory.reset();
}

AlternateSignalStack::~AlternateSignalStack()
{
    if (!m_memory)
        return;
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
}

void installSignalCleanup()
{
    // The handler's own stack, so that it also runs when the stack overflowed.
    static AlternateSignalStack mainThreadStack;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTempAndDie;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // While it removes the file, no second signal may end the process first.
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kFaultSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    // A handler already there for a fault (a sanitizer's, under the fuzzers) stays: its report matters more.
    for (int signal : kFaultSignals) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            sigaction(signal, &action, nullptr);
    }
}
