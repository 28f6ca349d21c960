// SPDX-License-Identifier: GPL-3.0-or-later
#include "shrink/parallelbatch.h"
#include "shrink/processrunner.h"
#include "shrink/progresssink.h"
#include "common/runtimeerror.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

namespace {

/// Records every value and caption the runner sets.
struct SpySink : ProgressSink
{
    // The starting value 7 and caption "untouched" are what the getters return until a setter
    // runs. Each setter call is also appended to `values` or `captions`, so a test can check how
    // many writes happened and in what order.
    double value = 7;
    QString caption = "untouched";
    QStringList captions;
    QList<double> values;
    double progressValue() const override { return value; }
    void setProgressValue(double v) override
    {
        value = v;
        values << v;
    }
    QString progressCaption() const override { return caption; }
    void setProgressCaption(const QString &c) override
    {
        caption = c;
        captions << c;
    }
};

// Builds a command for the test helper program. The first argument picks what the helper does
// ("exit", "crash", "stderr", "sleep", "args" or "--serve" below), and the rest are passed on
// unchanged.
ProcessCommand helper(const QStringList &arguments)
{
    return {QStringLiteral(HELPER_PROGRAM), arguments};
}

/// Hands one conversion to a serving helper and waits for its answer.
void submitAndWait(ServingProcess &process, bool &answered, const QStringList &arguments)
{
    // The flag is reset before submitting so that a true left over from the previous conversion
    // cannot end the wait at once. QTRY_VERIFY_WITH_TIMEOUT keeps running the event loop until the
    // done callback sets it, and fails after 10 seconds.
    answered = false;
    process.submit(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
}

/// Records what the command line's run reports.
struct RecordingHost : ParallelBatchHost
{
    QMap<QString, QString> failures;
    // Failures are keyed by bare file name, so lookups do not depend on the temporary directory. A
    // success stores an empty failure string. That lets `value(name, "missing")` tell a reported
    // success from a file that was never reported.
    void itemFinished(int, const QString &input, const QString &, const QString &failure, const QString &) override
    {
        failures.insert(QFileInfo(input).fileName(), failure);
    }
    void progressChanged(int, int, const QStringList &) override { }
};

} // namespace

class TestProcessRunner : public QObject
{
    Q_OBJECT
private slots:
    void exitCodesAreReturned_data();
    void exitCodesAreReturned();
    void startFailures_data();
    void startFailures();
    void crashAndStandardError();
    void argumentsArriveExactly();
    void servingProcessAnswersInTurn();
    void parallelRunOutlivesAConverterThatDies_data();
    void parallelRunOutlivesAConverterThatDies();
    void parallelRunGivesUpASlowFileAndLeavesNothing_data();
    void parallelRunGivesUpASlowFileAndLeavesNothing();
    void creepArithmetic_data();
    void creepArithmetic();
    void captionFromRoundFifty();
    void windowStaysLive();
};

void TestProcessRunner::exitCodesAreReturned_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("success") << 0;
    QTest::newRow("three") << 3;
    QTest::newRow("high") << 200;
}

void TestProcessRunner::exitCodesAreReturned()
{
    QFETCH(int, code);
    SpySink sink;
    ProcessOutcome outcome;
    // The start value 25 and the file count 4 feed the creep (see creepArithmetic). The result
    // must be the helper's exit code exactly, including 200.
    const int result =
        RunAndWait(helper({"exit", QString::number(code)}), 0, &sink, "Processing: a.jpg", 25, 4, &outcome);
    QCOMPARE(result, code);
    QVERIFY(outcome.started);
    QVERIFY(!outcome.crashed);
    // Each waiting round is counted in the outcome, and even a quick exit counts at least one.
    QVERIFY(outcome.rounds >= 1);
    // Before round 50 only the caption base comes back at the end; the value is not touched.
    QCOMPARE(sink.captions, QStringList{"Processing: a.jpg"});
    QVERIFY(sink.values.isEmpty());

    // Without a sink the runner only waits.
    QCOMPARE(RunAndWait(helper({"exit", QString::number(code)}), 0, nullptr, "", 0, 1), code);
}

void TestProcessRunner::startFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("expected");
    // Two kinds of start failure, each with its own fixed expected result. A plain text file and a
    // directory are both expected to give the same value.
    QTest::newRow("missing") << "/nonexistent/vellumdrop-convert" << -2147221451;
    QTest::newRow("not a program") << "NOT_EXECUTABLE" << 70 - 2147221504;
    QTest::newRow("a folder") << "FOLDER" << 70 - 2147221504;
}

void TestProcessRunner::startFailures()
{
    QFETCH(QString, program);
    QFETCH(int, expected);
    QTemporaryDir dir;
    // The tokens NOT_EXECUTABLE and FOLDER are swapped for real paths under the temporary
    // directory: a text file written here, or the directory itself.
    if (program == "NOT_EXECUTABLE") {
        program = dir.filePath("plain.txt");
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed when `file` leaves scope at the end of this block, before the run
        // starts.
        file.write("just text\n");
    } else if (program == "FOLDER") {
        program = dir.path();
    }
    SpySink sink;
    ProcessOutcome outcome;
    QCOMPARE(RunAndWait({program, {"-resize", "50%"}}, 0, &sink, "Processing: a.jpg", 25, 4, &outcome), expected);
    // When the program cannot start, `started` stays false and the sink is never written: no
    // caption and no value.
    QVERIFY(!outcome.started);
    QVERIFY(sink.captions.isEmpty());
    QVERIFY(sink.values.isEmpty());
}

void TestProcessRunner::crashAndStandardError()
{
    ProcessOutcome outcome;
    // Only the outcome flags are checked here. The return value of a crashed run is not compared.
    RunAndWait(helper({"crash"}), 0, nullptr, "", 0, 1, &outcome);
    QVERIFY(outcome.started);
    QVERIFY(outcome.crashed);

    // The helper writes this line to standard error and exits with 4. The outcome keeps the raw
    // bytes, and trimming drops the line end before comparing.
    QCOMPARE(
        RunAndWait(helper({"stderr", "vellumdrop-convert: cannot shrink x: broken"}), 0, nullptr, "", 0, 1, &outcome),
        4);
    QCOMPARE(outcome.standardError.trimmed(), QByteArray("vellumdrop-convert: cannot shrink x: broken"));
}

void TestProcessRunner::argumentsArriveExactly()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("args out.txt");
    // The list includes a repeated "33%", a dash-led word, quotes, shell syntax and non-ASCII
    // letters. The helper writes one argument per line into `record` (whose own path contains a
    // space). Comparing those lines to this list shows each argument arrived as one unchanged
    // word.
    const QStringList awkward = {"-resize",
                                 "33%",
                                 "33%",
                                 "-o",
                                 "/out/my \"best\" cat.jpg",
                                 "--version",
                                 "/in/it's a \"cat\" $(rm -rf x) ; echo.jpg",
                                 QString::fromUtf8("/in/zoë 猫.png")};
    ProcessCommand command = helper(QStringList{"args", record} + awkward);
    QCOMPARE(RunAndWait(command, 0, nullptr, "", 0, 1), 0);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts), awkward);
    // The displayed command line names the program first and every argument.
    QVERIFY(command.commandLine().startsWith(QString("\"%1\" args").arg(HELPER_PROGRAM)));
    QVERIFY(command.commandLine().contains("\"/out/my \\\"best\\\" cat.jpg\""));
}

void TestProcessRunner::servingProcessAnswersInTurn()
{
    QTemporaryDir dir;
    bool answered = false;
    // The callback fires once per answer, and also when the program fails to start (see `missing`
    // below). A process that started reports idle before any work is submitted.
    ServingProcess serving(helper({"--serve"}), [&] { answered = true; });
    QVERIFY(serving.idle());

    // After each answer the process is idle again and takes the next submission. `result()` and
    // `outcome()` describe only the latest conversion.
    submitAndWait(serving, answered, {"-o", dir.filePath("one.out"), "/in/one.jpg"});
    QCOMPARE(serving.result(), 0);
    QVERIFY(serving.outcome().started);
    QVERIFY(serving.outcome().standardError.isEmpty());
    QVERIFY(serving.idle());

    // Names with spaces, quotes and non-ASCII letters arrive whole.
    const QString awkward = QString::fromUtf8("/in/it's a \"fail\" zoë.jpg");
    submitAndWait(serving, answered, {"-o", dir.filePath("two.out"), awkward});
    // For this name the helper answers 3, with an error line repeating the name. The exact match
    // shows the name crossed the channel whole.
    QCOMPARE(serving.result(), 3);
    QCOMPARE(QString::fromUtf8(serving.outcome().standardError),
             "vellumdrop-convert: cannot shrink " + awkward + ": broken\n");
    QVERIFY(serving.idle());

    // An answer that is not one, or a crash, ends it: the conversion counts as crashed.
    for (const char *name : {"/in/garbage.jpg", "/in/crash.jpg"}) {
        ServingProcess other(helper({"--serve"}), [&] { answered = true; });
        submitAndWait(other, answered, {"-o", dir.filePath("x.out"), name});
        QVERIFY2(other.outcome().crashed, name);
        QVERIFY(!other.idle());
    }

    answered = false;
    // A program that cannot start is never idle, yet the callback still fires. The outcome shows
    // it did not start, and the result is FileNotFound offset by kStartFailureBase.
    ServingProcess missing({"/nonexistent/vellumdrop-convert", {"--serve"}}, [&] { answered = true; });
    QVERIFY(!missing.idle());
    QTRY_VERIFY(answered);
    QVERIFY(!missing.outcome().started);
    QCOMPARE(missing.result(), RuntimeError::FileNotFound + kStartFailureBase);
}

void TestProcessRunner::parallelRunOutlivesAConverterThatDies_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("three at once") << 3;
}

void TestProcessRunner::parallelRunOutlivesAConverterThatDies()
{
    QFETCH(int, jobs);
    QTemporaryDir in, out;
    const QStringList names = {"a.jpg", "b.jpg", "crash.jpg", "c.jpg", "fail.jpg", "garbage.jpg", "d.jpg", "e.jpg"};
    QStringList inputs;
    for (const QString &name : names) {
        QFile file(in.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        inputs << file.fileName();
    }
    RecordingHost host;
    ConversionChoice choice;
    choice.percent = 50;
    // The inputs are 8 empty files. crash.jpg, fail.jpg and garbage.jpg fail, which leaves 5
    // shrunk. A dead converter is reported with one fixed message, while fail.jpg carries the
    // helper's own error text.
    const ParallelBatchResult result = runParallelBatch(HELPER_PROGRAM, inputs, out.path(), choice, jobs, host);
    QCOMPARE(result.summary.total, names.size());
    QCOMPARE(result.summary.shrunk, 5);
    QCOMPARE(host.failures.value("crash.jpg"), QString("the converter stopped unexpectedly"));
    QCOMPARE(host.failures.value("garbage.jpg"), QString("the converter stopped unexpectedly"));
    QCOMPARE(host.failures.value("fail.jpg"), QString("broken"));
    QSet<QString> servers;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
        // An empty string, not "missing", means the file was reported as a success. The output's
        // contents are gathered so that distinct contents can be counted as distinct serving
        // converters.
        QCOMPARE(host.failures.value(name, "missing"), QString());
        QFile file(out.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        servers << QString::fromLatin1(file.readAll());
    }
    // One converter serves file after file; one that dies is replaced for the files after it.
    if (jobs == 1)
        QCOMPARE(servers.size(), 3);
    // Tracing one job: the first converter serves a and b and dies on crash.jpg. A second serves
    // c, survives fail.jpg and dies on garbage.jpg. A third serves d and e, which gives 3. Each
    // extra parallel job can add at most one more, for example 5 with 3 jobs.
    QVERIFY(servers.size() <= 3 + jobs - 1);
    // Polls until no converter child process is left after the batch.
    QTRY_VERIFY(childProcesses().isEmpty());
}

void TestProcessRunner::parallelRunGivesUpASlowFileAndLeavesNothing_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("two at once") << 2;
}

// A file over the time limit has its converter stopped and is reported; one killed outright is
// reported too. Neither leaves its temporary file, and new converters serve the files after them.
void TestProcessRunner::parallelRunGivesUpASlowFileAndLeavesNothing()
{
    QFETCH(int, jobs);
    QTemporaryDir in, out;
    const QStringList names = {"a.jpg", "slow.jpg", "b.jpg", "killed.jpg", "c.jpg"};
    QStringList inputs;
    for (const QString &name : names) {
        QFile file(in.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        inputs << file.fileName();
    }
    RecordingHost host;
    ConversionChoice choice;
    choice.percent = 50;
    // The final argument is a 2000 ms limit per file, and the failure text states it as 2 seconds.
    const ParallelBatchResult result = runParallelBatch(HELPER_PROGRAM, inputs, out.path(), choice, jobs, host, 2000);
    QCOMPARE(result.summary.total, names.size());
    QCOMPARE(result.summary.shrunk, 3);
    QCOMPARE(host.failures.value("slow.jpg"), QString("not shrunk within 2 seconds; the converter was stopped"));
    QCOMPARE(host.failures.value("killed.jpg"), QString("the converter stopped unexpectedly"));
    // Hidden files are listed too, so any leftover temporary output would show up. Only the three
    // shrunk files, sorted by name, may remain.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    QTRY_VERIFY(childProcesses().isEmpty());
}

void TestProcessRunner::creepArithmetic_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("start");
    QTest::addColumn<double>("expected");
    // Each row expects the start value plus k steps, held at a cap. The step shrinks as the file
    // count grows and is 0 from 20 files on. With 4 files from 25, k=11 gives 25+11·2=47; k=12
    // would reach 49 but is capped at 48. With 1 file from 100, k=3 gives 130 and k=10 is capped
    // at 190.
    QTest::newRow("4 files, first creep") << 0 << 4 << 25 << 25.0;
    QTest::newRow("4 files, k=1") << 1 << 4 << 25 << 27.0;
    QTest::newRow("4 files, k=11") << 11 << 4 << 25 << 47.0;
    QTest::newRow("4 files, capped") << 12 << 4 << 25 << 48.0;
    QTest::newRow("4 files, stays capped") << 40 << 4 << 25 << 48.0;
    QTest::newRow("1 file, step 10") << 3 << 1 << 100 << 130.0;
    QTest::newRow("1 file, cap 190") << 10 << 1 << 100 << 190.0;
    QTest::newRow("2 files, step 5") << 2 << 2 << 50 << 60.0;
    QTest::newRow("3 files, step 3") << 1 << 3 << 33 << 36.0;
    QTest::newRow("6 files, step 2") << 1 << 6 << 17 << 19.0;
    QTest::newRow("7 files, step 1") << 5 << 7 << 14 << 19.0;
    QTest::newRow("20 files, no movement") << 9 << 20 << 5 << 5.0;
    QTest::newRow("100 files, no movement") << 3 << 100 << 40 << 40.0;
}

void TestProcessRunner::creepArithmetic()
{
    QFETCH(int, k);
    QFETCH(int, files);
    QFETCH(int, start);
    QFETCH(double, expected);
    // An exact comparison is used because every expected value is a whole number.
    QCOMPARE(creepValue(k, files, start), expected);
}

void TestProcessRunner::captionFromRoundFifty()
{
    try {
        // A file count of 0 has to throw, with RuntimeError number 11.
        creepValue(0, 0, 0);
        QFAIL("a file count of 0 must not pass");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), 11);
    }
    // At round 50 the wait counter shows 0. With an empty base, no separator is added.
    QCOMPARE(waitCaption("", 50), QString("Please wait.. 0"));

    // A conversion of about five and a half seconds reaches round 50.
    SpySink sink;
    sink.caption = "Processing: cat.jpg";
    ProcessOutcome outcome;
    QCOMPARE(RunAndWait(helper({"sleep", "5600"}), 0, &sink, "Processing: cat.jpg", 25, 4, &outcome), 0);
    // The helper sleeps about 5.6 seconds, long enough for the run to pass round 50.
    QVERIFY2(outcome.rounds >= 51, qPrintable(QString::number(outcome.rounds)));
    // From round 50 on, the caption is the base, ", " and the wait counter, counting up from 0.
    // The last write restores the bare base.
    QCOMPARE(sink.captions.value(0), QString("Processing: cat.jpg, Please wait.. 0"));
    QCOMPARE(sink.captions.value(1), QString("Processing: cat.jpg, Please wait.. 1"));
    QCOMPARE(sink.captions.last(), QString("Processing: cat.jpg"));
    // Only one value is written during this run: the start value 25 from the creep's k=0 step.
    QCOMPARE(sink.values, QList<double>{25.0}); // the creep's first step sets the start value

    SpySink bare;
    RunAndWait(helper({"sleep", "5600"}), 0, &bare, "", 25, 4);
    QCOMPARE(bare.captions.value(0), QString("Please wait.. 0"));
    // With an empty base, the caption written at the end is "Progress Bar" rather than an empty
    // string.
    QCOMPARE(bare.captions.last(), QString("Progress Bar"));
}

void TestProcessRunner::windowStaysLive()
{
    // Timers and other window events run while the runner waits.
    int ticks = 0;
    QTimer timer;
    // A 20 ms timer over at least 400 ms of waiting would tick about 20 times. Requiring only 5
    // still shows the event loop ran during RunAndWait.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QElapsedTimer clock;
    clock.start();
    RunAndWait(helper({"sleep", "400"}), 0, nullptr, "", 0, 1);
    QVERIFY(clock.elapsed() >= 400);
    QVERIFY(ticks >= 5);
}

VELLUMDROP_TEST_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
