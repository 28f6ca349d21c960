// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

namespace stopsignals {
class TrackedChild;
}

class ProgressSink;

/// A program and the exact arguments it is started with. No shell and no
/// re-splitting of a command-line string: a file name cannot change what runs.
struct ProcessCommand
{
    QString program;
    QStringList arguments;

    /// The command line as text, for display: every part in double quotes
    /// where it needs them, listing exactly the arguments passed.
    QString commandLine() const;
};

/// What became of one run, beyond the result code.
struct ProcessOutcome
{
    bool started = false;
    bool crashed = false;
    /// The run was stopped by a stop signal, and the program with it.
    bool stopped = false;
    /// The program's process id while it ran (0: it never started), which names its temporary file.
    qint64 processId = 0;
    int exitCode = 0;
    QByteArray standardError;
    int rounds = 0;
};

/// Added to a start error's number to form the result of a program that
/// could not be started.
constexpr int kStartFailureBase = -2147221504;

/// Starts the program and returns once it has ended, keeping the window live.
/// While it waits it counts rounds of at most 100 ms; with a progress sink it
/// shows "Please wait.. " and a counter from round 50 on, and creeps the
/// value every 150 rounds. Returns the exit code, or the start error's number
/// plus kStartFailureBase when the program could not be started. When a stop
/// signal arrives it ends the program (politely first) and returns at once.
int RunAndWait(const ProcessCommand &command, int showState, ProgressSink *progress, const QString &captionBase,
               int startValue, int fileCount, ProcessOutcome *outcome = nullptr);

/// The value the bar creeps to at creep number k (0, 1, 2, ...): start value
/// plus k tenths of one file's share, capped below the next file's share.
/// Throws a division-by-zero error for a file count of 0.
double creepValue(int k, int fileCount, int startValue);

/// The caption shown from round 50 on.
QString waitCaption(const QString &captionBase, int round);

/// A converter kept running for one conversion after another (its --serve
/// mode), for a run that keeps several going at once (only the command
/// line's does): starting the program once rather than once a file is a good
/// part of a small file's time. It is started, and each conversion's outcome
/// read, by the same rules as RunAndWait's.
class ServingProcess
{
public:
    /// Starts the program. `answered` is called from the event loop each time
    /// a conversion handed over with submit() has ended, and on the next turn
    /// of the loop when the program could not be started.
    ServingProcess(const ProcessCommand &command, std::function<void()> answered);
    ~ServingProcess();
    ServingProcess(const ServingProcess &) = delete;
    ServingProcess &operator=(const ServingProcess &) = delete;

    /// Running and not converting: it can take a conversion.
    bool idle() const;
    /// Hands over one conversion's arguments; only when idle.
    void submit(const QStringList &arguments);
    /// The last conversion's exit code, or the start error's number plus kStartFailureBase.
    int result() const { return m_result; }
    const ProcessOutcome &outcome() const { return m_outcome; }
    /// Asks the program to end (SIGTERM: the converter then removes its
    /// temporary file), and kills it when it has not ended after a grace period.
    void stop();
    /// Ends an idle program: it leaves when its input ends.
    void finish();

private:
    void readAnswers();
    void ended();

    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<stopsignals::TrackedChild> m_tracked; ///< while it runs
    std::function<void()> m_answered;
    qint64 m_processId = 0;
    QByteArray m_pending; ///< the answer read so far
    bool m_busy = false;
    ProcessOutcome m_outcome;
    int m_result = 0;
};
