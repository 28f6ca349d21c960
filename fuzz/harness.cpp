// SPDX-License-Identifier: GPL-3.0-or-later
#include "harness.h"

#include "failure.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Collects every name in the folder except "." and ".."; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Kept by fuzzPercent so that fuzzFinding, which gets no size, can report the length of the
// current input.
size_t g_lastSize = 0;

} // namespace

int fuzzPercent(size_t size)
{
    // The length modulo 4 picks the percentage: a 10-byte input gives 10 % 4 = 2, so 23, and a
    // 7-byte one gives 3, so 150.
    static const int percents[] = {50, 100, 23, 150};
    g_lastSize = size;
    return percents[size % 4];
}

int fuzzReportFd()
{
    // Made once, on the first call; the copy takes the lowest free descriptor from 3 up, so later
    // redirecting descriptor 2 leaves it on the original stderr.
    static const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    return fd;
}

void fuzzFinding(const std::string& what)
{
    dprintf(fuzzReportFd(), "\n==vellumdrop-fuzz== FINDING (input of %zu bytes, -resize %d%% %d%%): %s\n", g_lastSize,
            fuzzPercent(g_lastSize), fuzzPercent(g_lastSize), what.c_str());
    std::abort();
}

FuzzWorkspace::FuzzWorkspace()
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp rewrites the XXXXXX in the buffer in place, so pattern then names the created
    // folder; an unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellumdrop-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        fuzzFinding(std::string("cannot create a work folder: ") + std::strerror(errno));
    m_dir = pattern;
    m_input = m_dir + "/input";
    m_output = m_dir + "/output";
}

FuzzWorkspace::~FuzzWorkspace()
{
    for (const std::string& name : entriesOf(m_dir))
        unlink((m_dir + "/" + name).c_str());
    rmdir(m_dir.c_str());
}

void FuzzWorkspace::writeInput(const uint8_t* data, size_t size)
{
    const int fd = open(m_input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write is a finding, just like a failed open or close; an empty input skips write and
    // leaves an empty file.
    if (fd < 0 || (size > 0 && write(fd, data, size) != ssize_t(size)) || close(fd) != 0)
        fuzzFinding(std::string("cannot write the input: ") + std::strerror(errno));
}

void FuzzWorkspace::checkSuccess(Format expected)
{
    unsigned char head[32];
    const int fd = open(m_output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fuzzFinding("success reported, but no output was written");
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got <= 0)
        fuzzFinding("success reported, but the output is empty");
    if (sniffFormat(head, size_t(got)) != expected)
        fuzzFinding("the output is not in the input's format");
    // Removed so that a following checkClean sees only the input.
    unlink(m_output.c_str());
}

void FuzzWorkspace::checkFailure(int code, const std::string& reason)
{
    // An internal error is a fault of the converter; only running out of
    // memory is the machine's.
    if (code == ExitInternal && reason != "out of memory")
        fuzzFinding("internal error: " + reason);
    if (code < ExitInternal || code > ExitTooLarge)
        fuzzFinding("undocumented exit code " + std::to_string(code));
    if (reason.empty() || reason.find('\n') != std::string::npos)
        fuzzFinding("the reason is not one line: \"" + reason + "\"");
    // F_OK tests only that the path exists, so even an empty output counts.
    if (access(m_output.c_str(), F_OK) == 0)
        fuzzFinding("an output was written although the conversion failed");
}

void FuzzWorkspace::checkClean()
{
    for (const std::string& name : entriesOf(m_dir))
        if (name != "input")
            fuzzFinding("left behind in the output folder: " + name);
}
