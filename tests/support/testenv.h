// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QApplication>
#include <QTest>

#include <memory>
#include <unistd.h>

class QProcess;

/// Points settings (XDG_CONFIG_HOME), home, desktop and the temporary folder
/// at a fresh private folder, so a test never touches the user's own. Must
/// run before anything reads settings: VELLUMDROP_TEST_MAIN does it.
void isolateTestEnvironment();
/// The private folder made by isolateTestEnvironment().
QString testRoot();
/// Empties the settings file.
void clearSettings();
/// The settings file's text, for tests that look at what was written.
QString settingsFileText();
/// The process ids of this program's running children.
QList<qint64> childProcesses();
/// A proc file system mounted on a folder while a shell keeps starting and
/// ending processes, so that its entries come and go under a scan. Needs
/// root; both are undone when it goes.
class ChurningProcMount
{
public:
    explicit ChurningProcMount(const QString &folder);
    ~ChurningProcMount();
    ChurningProcMount(const ChurningProcMount &) = delete;
    ChurningProcMount &operator=(const ChurningProcMount &) = delete;
    /// Why it could not be set up (the test skips with it), or "".
    QString failure() const { return m_failure; }

private:
    QByteArray m_target;
    bool m_mounted = false;
    std::unique_ptr<QProcess> m_churn;
    QString m_failure;
};

/// Tests that mount, or act as another user, need root; they skip without it.
#define VELLUMDROP_REQUIRE_ROOT()                                                                                      \
    do {                                                                                                               \
        if (::geteuid() != 0)                                                                                          \
            QSKIP("needs root (mounts file systems or acts as another user); run the tests as root");                  \
    } while (false)

#define VELLUMDROP_TEST_MAIN(TestObject)                                                                               \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        isolateTestEnvironment();                                                                                      \
        QApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
