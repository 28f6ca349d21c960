#include "processrunner.h"

#include "progresssink.h"
#include "common/numbers.h"
#include "common/runtimeerror.h"
#include "common/stopsignals.h"
#include "common/windowyield.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {

constexpr int kRoundMilliseconds = 100;
constexpr int kCaptionRound = 50;
constexpr int kCreepEvery = 150;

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
    if ((round - kCaptionRound) % kCreepEvery == 0)
        progress.setProgressValue(creepValue((round - kCaptionRound) / kCreepEvery, fileCount, startValue));
    yieldToWindow();
}

/// Starts the program with no input and no use for its output; false when it could not start.
bool startProgram(QProcess &process, const ProcessCommand &command)
{
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    return process.waitForStarted(-1);
}

// The converter removes its temporary file on SIGTERM; this is its time to do so.
constexpr int kStopGraceMilliseconds = 2000;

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
    QStringList parts{QLatin1Char('"') + program + QLatin1Char('"')};
    for (const QString &argument : arguments)
        parts << quoted(argument);
    return parts.join(QLatin1Char(' '));
}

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
    return captionBase + (captionBase.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("Please wait.. ")
        + QString::number(round - kCaptionRound);
}

int RunAndWait(const ProcessCommand &command, int showState, ProgressSink *progress, const QString &captionBase,
               int startValue, int fileCount, ProcessOutcome *outcome)
{
    Q_UNUSED(showState); // the converter has no window to show or hide here
    ProcessOutcome local;
    ProcessOutcome &result = outcome ? *outcome : local;
    result = ProcessOutcome();

    QProcess process;
    if (!startProgram(process, command))
        return startErrorNumber(command.program) + kStartFailureBase;
    result.started = true;
    const stopsignals::TrackedChild tracked(pid_t(process.processId()));

    QEventLoop roundLoop;
    QTimer roundTimer;
    roundTimer.setSingleShot(true);
    QObject::connect(&roundTimer, &QTimer::timeout, &roundLoop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &roundLoop, &QEventLoop::quit);

    int round = 0;
    int lastExitCode = 0;
    bool ended = false;
    do {
        if (stopsignals::received() != 0) {
            stopProgram(process);
            result.stopped = true;
            result.exitCode = -1;
            return -1;
        }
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

RunningProcess::RunningProcess(const ProcessCommand &command, std::function<void()> finished)
    : m_process(std::make_unique<QProcess>())
{
    QProcess &process = *m_process;
    if (!startProgram(process, command)) {
        m_result = startErrorNumber(command.program) + kStartFailureBase;
        QTimer::singleShot(0, &process, std::move(finished));
        return;
    }
    m_outcome.started = true;
    m_tracked = std::make_unique<stopsignals::TrackedChild>(pid_t(process.processId()));
    QObject::connect(&process, &QProcess::finished, &process, [this, finished = std::move(finished)] {
        m_tracked.reset();
        m_outcome.crashed = m_process->exitStatus() == QProcess::CrashExit;
        m_outcome.exitCode = m_outcome.crashed ? -1 : m_process->exitCode();
        m_outcome.standardError = m_process->readAllStandardError();
        m_result = m_outcome.exitCode;
        finished();
    });
}

RunningProcess::~RunningProcess()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->disconnect();
        stop();
    }
}

qint64 RunningProcess::processId() const
{
    return m_process->processId();
}

void RunningProcess::stop()
{
    stopProgram(*m_process);
}
