// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <sys/types.h>

/// Stopping on SIGINT, SIGTERM and SIGHUP, in one place, for the window and
/// the command line alike. The first signal is only noted; the program acts
/// on it from its event loop. A run under way (a RunScope) stops its
/// converters and removes what it provisioned, then reports and ends; with no
/// run under way the program ends at once. A second signal ends the program
/// at once: the converters still at work are sent SIGTERM (they remove their
/// own temporary files), the provisioned converter is removed, and the exit
/// status is 128 plus the first signal's number.
namespace stopsignals {

/// Installs the handlers once; needs a QCoreApplication.
void install();

/// The first stop signal received, or 0.
int received();

/// While `waitingForUser()` is true (the window shows a modal box), a stop
/// signal ends the program at once, as a second one does, even in the middle
/// of a run: nothing moves on until the box is closed, and a logout or a
/// shutdown must not wait for that.
void endAtOnceWhile(bool (*waitingForUser)());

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

/// A child process at work, which a second stop signal must end; it is
/// forgotten when this goes.
class TrackedChild
{
public:
    explicit TrackedChild(pid_t pid);
    ~TrackedChild();
    TrackedChild(const TrackedChild &) = delete;
    TrackedChild &operator=(const TrackedChild &) = delete;

private:
    pid_t m_pid;
};

/// The provisioned converter's file and its private folder, which a second
/// stop signal removes; "" for none (a copy in memory needs no removing).
void setProvisioned(const QString &file, const QString &folder);

} // namespace stopsignals
