// SPDX-License-Identifier: GPL-3.0-or-later
#include "testenv.h"

#include "common/appinfo.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {
// A function-local static, so the folder is created on first use and removed at exit. It is made
// under the temp folder in effect on that first call, which comes before TMPDIR is redirected.
QTemporaryDir *root()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vellumdrop-test-XXXXXX"));
    return &dir;
}
} // namespace

void isolateTestEnvironment()
{
    const QString base = root()->path();
    for (const char *sub : {"config", "home", "home/Desktop", "tmp"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    // Sets the variables only after the folders exist. Unsetting XDG_DESKTOP_DIR keeps the
    // caller's desktop path from carrying over.
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
    qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
    qputenv("TMPDIR", (base + QStringLiteral("/tmp")).toUtf8());
    qunsetenv("XDG_DESKTOP_DIR");
}

QString testRoot()
{
    return root()->path();
}

void clearSettings()
{
    // With an empty application name, the settings cover the organization-wide scope. sync writes
    // the emptied store out at once.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, appinfo::settingsOrganization, QString());
    settings.clear();
    settings.sync();
}

QString settingsFileText()
{
    QFile file(testRoot() + QStringLiteral("/config/Marrowick.conf"));
    // A missing or unreadable file gives an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QList<qint64> childProcesses()
{
    QList<qint64> children;
    // Each thread of this process lists only the children it started, so every task's children
    // file is read. Ids are separated by spaces, and empty pieces are skipped.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &id : file.readAll().split(' ')) {
            if (!id.trimmed().isEmpty())
                children << id.trimmed().toLongLong();
        }
    }
    return children;
}

ChurningProcMount::ChurningProcMount(const QString &folder) : m_target(QFile::encodeName(folder))
{
    // Without root, or when the mount fails, failure is set and no shell is started, so the
    // destructor has nothing to undo.
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("mounting a proc file system needs root");
        return;
    }
    if (::mount("proc", m_target.constData(), "proc", 0, nullptr) != 0) {
        m_failure = QStringLiteral("cannot mount proc here: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
    m_churn = std::make_unique<QProcess>();
    // The shell starts and waits on a short-lived process in an endless loop, so entries appear
    // and vanish in the mounted proc.
    m_churn->start("/bin/sh", {"-c", "while :; do /bin/true & wait; done"});
    // The mount stays in place here and the destructor still removes it.
    if (!m_churn->waitForStarted())
        m_failure = QStringLiteral("cannot start a shell");
}

ChurningProcMount::~ChurningProcMount()
{
    // The shell is killed and waited for before unmounting, so no new processes keep appearing
    // during teardown.
    if (m_churn) {
        m_churn->kill();
        m_churn->waitForFinished();
    }
    if (m_mounted)
        ::umount2(m_target.constData(), MNT_DETACH);
}
