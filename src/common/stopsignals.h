#pragma once

#include <functional>

/// Stopping on SIGINT, SIGTERM and SIGHUP, in one place. The handler only
/// notes the signal; the program acts on it from its event loop. A run under
/// way (a RunScope) stops its child process and removes what it provisioned,
/// then the program ends; with no run under way it ends at once.
namespace stopsignals {

/// Installs the handlers once; needs a QCoreApplication. stop is called from
/// the event loop with the signal's number when a stop signal arrives while
/// no run is under way, or when the run under way has wound down.
void install(std::function<void(int signal)> stop);

/// The first stop signal received, or 0.
int received();

/// Marks a run under way: while one lives, a stop signal is left to the run,
/// which checks received() between its steps.
class RunScope
{
public:
    RunScope();
    ~RunScope();
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;
};

} // namespace stopsignals
