#include "commandstop.h"

#include "common/paths.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace commandstop {

namespace {

// Enough for --jobs' largest value; a slot holds a pid or 0.
constexpr int kMaxChildren = 1024;

volatile std::sig_atomic_t g_received = 0;
std::atomic<pid_t> g_children[kMaxChildren];
// Read by the handler, so a fixed buffer written before it can matter.
char g_converter[4096];

extern "C" void onStopSignal(int signal)
{
    if (g_received == 0) {
        g_received = signal;
        return;
    }
    // A second signal: only async-signal-safe calls from here on.
    for (auto &child : g_children) {
        const pid_t pid = child.load();
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    if (g_converter[0] != '\0')
        ::unlink(g_converter);
    ::_exit(128 + g_received);
}

} // namespace

void install()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int received()
{
    return g_received;
}

void setConverterPath(const QString &path)
{
    const QByteArray native = paths::native(path);
    g_converter[0] = '\0';
    if (native.isEmpty() || native.size() >= qsizetype(sizeof g_converter))
        return;
    // The first byte last: the handler sees either no path or the whole one.
    std::memcpy(g_converter + 1, native.constData() + 1, size_t(native.size())); // with the closing NUL
    g_converter[0] = native[0];
}

void addChild(pid_t pid)
{
    for (auto &child : g_children) {
        pid_t empty = 0;
        if (child.compare_exchange_strong(empty, pid))
            return;
    }
}

void removeChild(pid_t pid)
{
    for (auto &child : g_children) {
        pid_t expected = pid;
        if (child.compare_exchange_strong(expected, 0))
            return;
    }
}

} // namespace commandstop
