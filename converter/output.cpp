#include "output.h"

#include "failure.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>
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
    std::signal(signal, SIG_DFL);
    raise(signal);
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
    m_tempPath = folder + (slash == std::string::npos ? "/" : "") + ".vellumdrop-convert-XXXXXX";
    if (m_tempPath.size() >= sizeof g_tempPath)
        fail(ExitCannotWrite, "the output path is too long");

    struct stat st;
    if (stat(m_finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail(ExitCannotWrite, "the output path " + m_finalPath + " is a folder");

    std::memcpy(g_tempPath, m_tempPath.c_str(), m_tempPath.size() + 1);
    // Block the cleanup signals while the file appears and its name is published.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &previous);
    m_fd = mkostemp(g_tempPath, O_CLOEXEC);
    const int error = errno;
    if (m_fd >= 0) {
        m_tempPath = g_tempPath;
        g_haveTemp = 1;
    }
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
    // mkstemp makes the file private; the output gets the usual permissions.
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

void installSignalCleanup()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTempAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
