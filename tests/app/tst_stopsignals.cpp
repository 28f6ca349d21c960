// SPDX-License-Identifier: GPL-3.0-or-later
// A stop signal ends the window program promptly while a modal box is open,
// also the closing box of a run, which would otherwise wait for OK.
#include "testenv.h"

#include <QProcess>

#include <csignal>

class TestStopSignals : public QObject
{
    Q_OBJECT
private slots:
    void endsWhileABoxIsOpen_data();
    void endsWhileABoxIsOpen();
};

// Each row gives the argument for the box program, the signal to send and the exit code expected;
// each code is 128 plus the signal number, e.g. SIGTERM 15 gives 143, SIGINT 2 gives 130 and
// SIGHUP 1 gives 129.
void TestStopSignals::endsWhileABoxIsOpen_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::newRow("box of an idle window, SIGTERM") << "idle" << int(SIGTERM) << 143;
    QTest::newRow("closing box of a run, SIGTERM") << "run" << int(SIGTERM) << 143;
    QTest::newRow("closing box of a run, SIGINT") << "run" << int(SIGINT) << 130;
    QTest::newRow("closing box of a run, SIGHUP") << "run" << int(SIGHUP) << 129;
}

void TestStopSignals::endsWhileABoxIsOpen()
{
    QFETCH(QString, when);
    QFETCH(int, signal);
    QFETCH(int, status);
    QProcess program;
    program.start(QStringLiteral(MODAL_BOX_PROGRAM), {when});
    QVERIFY(program.waitForStarted());
    QByteArray said;
    // Reads output until the program prints "open\n" or 30 s pass with no new output, so the
    // signal is sent only once the box is up.
    while (!said.contains("open\n") && program.waitForReadyRead(30000))
        said += program.readAllStandardOutput();
    QVERIFY2(said.contains("open\n"), program.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    // If the program is still running after 10 s it is killed, so it cannot outlive the test, and
    // the check below then fails.
    const bool ended = program.waitForFinished(10000);
    if (!ended)
        program.kill();
    QVERIFY2(ended, "the box held the program after the signal");
    // A normal exit with code 128 plus the signal shows that the program caught the signal and
    // ended itself; a process killed outright by the signal counts as a crash exit in QProcess.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
}

VELLUMDROP_TEST_MAIN(TestStopSignals)
#include "tst_stopsignals.moc"
