// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

// On timeout the child is killed and reaped, and the Result keeps its default fields apart from
// err "timed out"; otherwise crashed marks an abnormal exit and both output streams are decoded as
// UTF-8.
Result execConverter(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral(VELLUMDROP_CONVERTER), arguments);
    Result r;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.crashed = process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

Result shrink(const QString& input, const QString& output, int percent)
{
    // The percentage is passed twice after -resize, e.g. 50 gives "-resize 50% 50% -o output
    // input".
    const QString p = QString::number(percent) + '%';
    return execConverter({"-resize", p, p, "-o", output, input});
}

Result shrinkMeasured(const QString& input, const QString& output, int percent)
{
    // QProcess cannot say what its child used; wait4() can.
    const QString p = QString::number(percent) + '%';
    const QList<QByteArray> args = {
        VELLUMDROP_CONVERTER,    "-resize", p.toUtf8(), p.toUtf8(), "-o", QFile::encodeName(output),
        QFile::encodeName(input)};
    // argv points into the byte arrays held by args, which stay alive until posix_spawn has
    // returned; the trailing nullptr ends the list as exec requires.
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    QTemporaryFile out, err;
    Result r;
    // If a temporary file cannot be opened, or the spawn or wait fails, r is returned as it was
    // constructed.
    if (!out.open() || !err.open())
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and error are redirected to the two temporary files.
    posix_spawn_file_actions_adddup2(&actions, out.handle(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.handle(), STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return r;
    int status = 0;
    rusage usage{};
    // wait4 blocks until the child ends and fills usage; on Linux ru_maxrss is in kilobytes, and a
    // child ended by a signal counts as crashed with exit code -1.
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.crashed = !WIFEXITED(status);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKilobytes = usage.ru_maxrss;
    // The child moved the offsets it shares with these descriptors.
    out.seek(0);
    err.seek(0);
    r.out = QString::fromUtf8(out.readAll());
    r.err = QString::fromUtf8(err.readAll());
    return r;
}

QStringList leftovers(const QString& folder)
{
    // Lists hidden files that match the converter's temporary name pattern; an empty list means
    // none were left behind.
    return QDir(folder).entryList({".vellumdrop-convert-*"}, QDir::Files | QDir::Hidden);
}

int expectedLength(int length, int percent)
{
    // Rounds half up and never gives less than 1: length 101 at 50% gives (5050 + 50) / 100 = 51,
    // and length 1 at 10% gives 0, raised to 1.
    return std::max(1, (length * percent + 50) / 100);
}

Pixels rgb(int width, int height)
{
    return makeGradient(width, height, 3, false);
}

Pixels rgba(int width, int height)
{
    return makeGradient(width, height, 4, true);
}
