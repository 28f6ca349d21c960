// SPDX-License-Identifier: GPL-3.0-or-later
#include "stopsignals.h"

#include "paths.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace stopsignals {

namespace {

// Enough for --jobs' largest value; a slot holds a pid or 0.
constexpr int kMaxChildren = 1024;

volatile std::sig_atomic_t g_received = 0;
int g_pipe[2] = {-1, -1};
int g_runs = 0;
std::atomic<pid_t> g_children[kMaxChildren];
// Read by the handler, so fixed buffers, written first byte last: the handler
// sees either no path or the whole one.
char g_file[4096];
char g_folder[4096];
bool (*g_waitingForUser)() = nullptr;

/// Ends the program now: the converters still at work are sent SIGTERM, the
/// provisioned converter is removed. Async-signal-safe calls only.
[[noreturn]] void endAtOnce()
{
    for (auto &child : g_children) {
        const pid_t pid = child.load();
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    if (g_file[0] != '\0')
        ::unlink(g_file);
    if (g_folder[0] != '\0')
        ::rmdir(g_folder);
    ::_exit(128 + g_received);
}

extern "C" void noteSignal(int signal)
{
    if (g_received != 0)
        endAtOnce(); // a second signal
    g_received = signal;
    // Wakes the event loop; a full pipe already holds a wake-up.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void stopNow()
{
    if (g_received != 0) {
        std::fflush(nullptr);
        endAtOnce();
    }
}

void store(char (&buffer)[4096], const QString &path)
{
    buffer[0] = '\0';
    const QByteArray native = paths::native(path);
    if (native.isEmpty() || native.size() >= qsizetype(sizeof buffer))
        return;
    std::memcpy(buffer + 1, native.constData() + 1, size_t(native.size())); // with the closing NUL
    std::atomic_signal_fence(std::memory_order_seq_cst);
    buffer[0] = native[0];
}

} // namespace

void install()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[64];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) { }
        if (g_runs == 0 || (g_waitingForUser && g_waitingForUser()))
            stopNow();
    });
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

int received()
{
    return g_received;
}

void endAtOnceWhile(bool (*waitingForUser)())
{
    g_waitingForUser = waitingForUser;
}

RunScope::RunScope()
{
    ++g_runs;
}

RunScope::~RunScope()
{
    if (--g_runs == 0 && g_received != 0)
        QTimer::singleShot(0, QCoreApplication::instance(), &stopNow);
}

TrackedChild::TrackedChild(pid_t pid) : m_pid(pid)
{
    for (auto &child : g_children) {
        pid_t empty = 0;
        if (pid > 0 && child.compare_exchange_strong(empty, pid))
            return;
    }
}

TrackedChild::~TrackedChild()
{
    for (auto &child : g_children) {
        pid_t expected = m_pid;
        if (m_pid > 0 && child.compare_exchange_strong(expected, 0))
            return;
    }
}

void setProvisioned(const QString &file, const QString &folder)
{
    store(g_file, file);
    store(g_folder, folder);
}

} // namespace stopsignals
