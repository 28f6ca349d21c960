// SPDX-License-Identifier: GPL-3.0-or-later
#include "processrunner.h"

#include "progresssink.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/stopsignals.h"
#include "common/windowyield.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Runs an outside program and waits for it, in two ways. RunAndWait starts one run, then loops in
// rounds of at most 100 ms until the program ends, keeping the window live and, with a progress
// sink, updating the caption and creeping the bar. ServingProcess keeps one program open and hands
// it one conversion after another over stdin, reading each answer from stdout through signals.
// Both start programs with startProgram, map a failed start to a number through startErrorNumber,
// and end them through stopProgram.
constexpr int kRoundMilliseconds = 100;
constexpr int kCaptionRound = 50;
constexpr int kCreepEvery = 150;

// Parts made only of the listed safe characters come back unchanged. Any other part has its
// backslashes doubled and its double quotes escaped, then is wrapped in double quotes; for example
// a b becomes "a b".
QString quoted(const QString &part)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9%._/+=:,@-]+$"));
    if (plain.match(part).hasMatch())
        return part;
    QString escaped = part;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The RuntimeError number a failed start is reported as: FileNotFound when nothing is at the path,
// PermissionDenied for a folder or a file that is not executable, InvalidCall otherwise. Callers
// add kStartFailureBase to it.
int startErrorNumber(const QString &program)
{
    const QFileInfo info(program);
    if (!info.exists())
        return RuntimeError::FileNotFound;
    if (info.isDir() || !info.isExecutable())
        return RuntimeError::PermissionDenied;
    return RuntimeError::InvalidCall;
}

void showWaiting(ProgressSink &progress, const QString &captionBase, int round, int startValue, int fileCount)
{
    yieldToWindow();
    progress.setProgressCaption(waitCaption(captionBase, round));
    // The bar creeps at round 50 (creep 0), 200 (creep 1), 350 (creep 2), and so on.
    if ((round - kCaptionRound) % kCreepEvery == 0)
        progress.setProgressValue(creepValue((round - kCaptionRound) / kCreepEvery, fileCount, startValue));
    yieldToWindow();
}

/// Starts the program; false when it could not start.
bool startProgram(QProcess &process, const ProcessCommand &command)
{
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.start();
    // Waits with no time limit, so a false result means the start failed and not that it was slow.
    return process.waitForStarted(-1);
}

// The converter removes its temporary file on SIGTERM; this is its time to do so.
constexpr int kStopGraceMilliseconds = 2000;

// Sends SIGTERM, allows the grace period, then kills and waits without a limit. On return the
// program has ended.
void stopProgram(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopGraceMilliseconds)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

} // namespace

QString ProcessCommand::commandLine() const
{
    // The program is always quoted; each argument is quoted only when quoted() finds it needs it.
    QStringList parts{QLatin1Char('"') + program + QLatin1Char('"')};
    for (const QString &argument : arguments)
        parts << quoted(argument);
    return parts.join(QLatin1Char(' '));
}

// Example: 5 files and start value 20 give a share of 20, a step of 2 and a cap of 38. Creep 3
// gives 26, and creep 10 would give 40 but is held at the cap of 38.
double creepValue(int k, int fileCount, int startValue)
{
    if (fileCount == 0)
        throw RuntimeError(RuntimeError::DivisionByZero);
    const double share = 100.0 / fileCount;
    const double step = numbers::roundHalfEven(share / 10.0);
    const double cap = numbers::roundHalfEven(share + startValue - step);
    const double value = k * step + startValue;
    return value < cap ? value : cap;
}

QString waitCaption(const QString &captionBase, int round)
{
    // At round 50 with base "Shrinking" this gives "Shrinking, Please wait.. 0". With an empty
    // base there is no leading comma.
    return captionBase + (captionBase.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("Please wait.. ")
        + QString::number(round - kCaptionRound);
}

int RunAndWait(const ProcessCommand &command, int showState, ProgressSink *progress, const QString &captionBase,
               int startValue, int fileCount, ProcessOutcome *outcome)
{
    Q_UNUSED(showState); // the converter has no window to show or hide here
    ProcessOutcome local;
    // Without an outcome pointer the details go to a local and only the return value reaches the
    // caller.
    ProcessOutcome &result = outcome ? *outcome : local;
    result = ProcessOutcome();

    QProcess process;
    // A single run takes no input and has no use for its output.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!startProgram(process, command))
        return startErrorNumber(command.program) + kStartFailureBase;
    result.started = true;
    result.processId = process.processId();
    // Keeps the child registered with stopsignals until this function returns.
    const stopsignals::TrackedChild tracked(pid_t(process.processId()));

    QEventLoop roundLoop;
    QTimer roundTimer;
    roundTimer.setSingleShot(true);
    QObject::connect(&roundTimer, &QTimer::timeout, &roundLoop, &QEventLoop::quit);
    // Either the timer or the program's end quits the round loop, whichever comes first.
    QObject::connect(&process, &QProcess::finished, &roundLoop, &QEventLoop::quit);

    int round = 0;
    int lastExitCode = 0;
    bool ended = false;
    do {
        // A stop signal is checked before anything else each round, so the program is stopped
        // without waiting for the round to finish.
        if (stopsignals::received() != 0) {
            stopProgram(process);
            result.stopped = true;
            result.exitCode = -1;
            return -1;
        }
        // The end is sampled before the wait. A program that ends during a round is seen at the
        // top of the next one, which skips the wait, so the loop always makes one more pass after
        // the end.
        ended = process.state() == QProcess::NotRunning;
        if (ended)
            lastExitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
        yieldToWindow();
        // A round lasts at most 100 ms and ends as soon as the program has ended.
        if (process.state() != QProcess::NotRunning) {
            roundTimer.start(kRoundMilliseconds);
            roundLoop.exec();
            roundTimer.stop();
        }
        if (progress) {
            yieldToWindow();
            // The round counter moves only when there is a progress sink, but result.rounds counts
            // every pass.
            ++round;
            if (round >= kCaptionRound)
                showWaiting(*progress, captionBase, round, startValue, fileCount);
            yieldToWindow();
        }
        yieldToWindow();
        ++result.rounds;
    } while (!ended);

    if (progress)
        progress->setProgressCaption(captionBase.isEmpty() ? QStringLiteral("Progress Bar") : captionBase);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = lastExitCode;
    result.standardError = process.readAllStandardError();
    return lastExitCode;
}

ServingProcess::ServingProcess(const ProcessCommand &command, std::function<void()> answered)
    : m_process(std::make_unique<QProcess>()), m_answered(std::move(answered))
{
    QProcess &process = *m_process;
    if (!startProgram(process, command)) {
        m_result = startErrorNumber(command.program) + kStartFailureBase;
        // Queued on the event loop, so the callback never runs inside the constructor.
        QTimer::singleShot(0, &process, m_answered);
        return;
    }
    m_processId = process.processId();
    m_tracked = std::make_unique<stopsignals::TrackedChild>(pid_t(m_processId));
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { readAnswers(); });
    QObject::connect(&process, &QProcess::finished, &process, [this] { ended(); });
}

ServingProcess::~ServingProcess()
{
    // Disconnecting first keeps the end of a stopped program from calling ended() and the callback
    // while this object is being destroyed.
    m_process->disconnect();
    if (m_process->state() != QProcess::NotRunning)
        stop();
}

bool ServingProcess::idle() const
{
    // A program that failed to start is never Running, so it is never idle.
    return !m_busy && m_process->state() == QProcess::Running;
}

void ServingProcess::submit(const QStringList &arguments)
{
    QByteArray request;
    // Each argument is sent as its native bytes followed by a NUL. A second NUL ends the request,
    // so {"a", "b"} is sent as a\0b\0\0.
    for (const QString &argument : arguments)
        request += paths::native(argument) + '\0'; // a name that is not UTF-8 travels as its bytes
    request += '\0';
    m_busy = true;
    m_pending.clear();
    m_outcome = ProcessOutcome();
    m_outcome.started = true;
    m_outcome.processId = m_processId;
    m_process->write(request);
}

void ServingProcess::readAnswers()
{
    m_pending += m_process->readAllStandardOutput();
    // An answer is "EXIT LENGTH\n" and then LENGTH bytes of what a single run says on stderr.
    const qsizetype lineEnd = m_pending.indexOf('\n');
    if (!m_busy || lineEnd < 0)
        return;
    const QList<QByteArray> head = m_pending.left(lineEnd).split(' ');
    bool codeRead = false, lengthRead = false;
    // Example: the head "0 12" gives code 0 and length 12. Then exactly 12 bytes must follow the
    // newline before the answer counts.
    const int code = head.size() == 2 ? head[0].toInt(&codeRead) : 0;
    const qsizetype length = head.size() == 2 ? head[1].toLongLong(&lengthRead) : 0;
    if (!codeRead || !lengthRead || length < 0) {
        stop(); // not the converter's answer: whatever runs there cannot be trusted with more
        return;
    }
    // The body has not fully arrived; the bytes stay in m_pending until the next read.
    if (m_pending.size() - lineEnd - 1 < length)
        return;
    m_outcome.exitCode = code;
    m_outcome.standardError = m_pending.mid(lineEnd + 1, length);
    m_pending.clear();
    // Discarded so that a later crash's standardError holds only what came after this answer.
    m_process->readAllStandardError(); // anything a library said between conversions
    m_result = code;
    m_busy = false;
    m_answered();
}

void ServingProcess::ended()
{
    m_tracked.reset();
    if (!m_busy)
        return;
    // It ended in the middle of a conversion, without an answer.
    m_busy = false;
    // A zero exit without an answer is also reported as a crash, so it is never read as a
    // successful conversion.
    const bool crashed = m_process->exitStatus() == QProcess::CrashExit || m_process->exitCode() == 0;
    m_outcome.crashed = crashed;
    m_outcome.exitCode = crashed ? -1 : m_process->exitCode();
    m_outcome.standardError = m_process->readAllStandardError();
    m_result = m_outcome.exitCode;
    m_answered();
}

void ServingProcess::stop()
{
    stopProgram(*m_process);
}

void ServingProcess::finish()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Closing stdin is how the program is told to leave. It is stopped only when it has not left
    // within the grace period.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(kStopGraceMilliseconds))
        stop();
}
