#include "converterrun.h"

#include <QDir>
#include <QProcess>

#include <algorithm>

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
    const QString p = QString::number(percent) + '%';
    return execConverter({"-resize", p, p, "-o", output, input});
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({".vellumdrop-convert-*"}, QDir::Files | QDir::Hidden);
}

int expectedLength(int length, int percent)
{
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
