#include "stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace stopsignals {

namespace {

volatile std::sig_atomic_t g_received = 0;
int g_pipe[2] = {-1, -1};
int g_runs = 0;
std::function<void(int)> g_stop;

extern "C" void noteSignal(int signal)
{
    if (g_received == 0)
        g_received = signal;
    // Wakes the event loop; a full pipe already holds a wake-up.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void stopNow()
{
    if (g_stop && g_received != 0)
        g_stop(g_received);
}

} // namespace

void install(std::function<void(int signal)> stop)
{
    g_stop = std::move(stop);
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[64];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) { }
        if (g_runs == 0)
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

RunScope::RunScope()
{
    ++g_runs;
}

RunScope::~RunScope()
{
    if (--g_runs == 0 && g_received != 0)
        QTimer::singleShot(0, QCoreApplication::instance(), &stopNow);
}

} // namespace stopsignals
