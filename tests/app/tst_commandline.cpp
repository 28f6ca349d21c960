// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"
#include "fixtureimages.h"
#include "formfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Tests the command line at two levels. parseCommandLine is tested directly through table rows of
// arguments and the mode, paths and reduction they should give. addCommandLinePaths is tested
// against a form's image list. The built program is run as a child through runProgram, with no
// display in its environment, to check its help, version, error messages, exit codes and headless
// batch shrinking. Each test starts from cleared settings.
struct Finished
{
    int exitCode = -1;
    QString out;
    QString err;
};

Finished runProgram(const QString &program, const QStringList &arguments, const QString &workingFolder = QString())
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // No display: the command-line batch must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start();
    // Allows up to two minutes for a batch to finish.
    process.waitForFinished(120000);
    // An abnormal exit is reported as -1 so that a crash never matches an expected code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The program under test, at a path fixed when the tests are built.
const QString kProgram = QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop");

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    // Clears the settings before each test, so choices saved by one test cannot change what the
    // command line does in another.
    void init() { clearSettings(); }
    void parsing_data();
    void parsing();
    void windowListsNamedFilesAndFolders();
    void helpAndVersion();
    void headlessBatch();
    void headlessBatchUsesSavedChoicesAndSavesNothing();
};

void TestCommandLine::parsing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("to");
    using Mode = CommandLineRequest::Mode;
    QTest::newRow("nothing") << QStringList{} << int(Mode::Window) << QStringList{} << "";
    QTest::newRow("files for the window")
        << QStringList{"/p/a.jpg", "/p/trip"} << int(Mode::Window) << QStringList{"/p/a.jpg", "/p/trip"} << "";
    // A relative path is made absolute against the current folder at parse time.
    QTest::newRow("relative made absolute")
        << QStringList{"a.jpg"} << int(Mode::Window) << QStringList{QDir::currentPath() + "/a.jpg"} << "";
    QTest::newRow("shrink") << QStringList{"--shrink", "--to", "1/8", "--output=/o", "/p/a.jpg"} << int(Mode::Shrink)
                            << QStringList{"/p/a.jpg"} << "1/8";
    // After "--" every argument is a path, even one that looks like an option. That is why "--to"
    // becomes a file in the current folder.
    QTest::newRow("dash names after --") << QStringList{"--shrink", "--", "/p/-a.jpg", "--to"} << int(Mode::Shrink)
                                         << QStringList{"/p/-a.jpg", QDir::currentPath() + "/--to"} << "";
    // --help decides the mode even when it comes with --shrink.
    QTest::newRow("help wins") << QStringList{"--shrink", "--help"} << int(Mode::Help) << QStringList{} << "";
    QTest::newRow("version") << QStringList{"-V"} << int(Mode::Version) << QStringList{} << "";
    QTest::newRow("unknown option") << QStringList{"--fast"} << int(Mode::UsageError) << QStringList{} << "";
    QTest::newRow("shrink without files") << QStringList{"--shrink"} << int(Mode::UsageError) << QStringList{} << "";
    // --to without --shrink is refused, yet its value and the path are still parsed.
    QTest::newRow("to without shrink") << QStringList{"--to", "1/2", "/a.jpg"} << int(Mode::UsageError)
                                       << QStringList{"/a.jpg"} << "1/2";
    QTest::newRow("unique prefix of a long option")
        << QStringList{"--vers"} << int(Mode::Version) << QStringList{} << "";
    QTest::newRow("prefixes with values") << QStringList{"--shr", "--t", "1/3", "--outp=/o", "/p/a.jpg"}
                                          << int(Mode::Shrink) << QStringList{"/p/a.jpg"} << "1/3";
    // "--sh" is a prefix of more than one long option, so it is refused.
    QTest::newRow("ambiguous prefix") << QStringList{"--sh", "/p/a.jpg"} << int(Mode::UsageError) << QStringList{}
                                      << "";
    QTest::newRow("flag given a value") << QStringList{"--shrink", "--flat=yes", "/p/a.jpg"} << int(Mode::UsageError)
                                        << QStringList{} << "";
    // --to at the very end has no value to take, so the request is refused.
    QTest::newRow("to without value") << QStringList{"--shrink", "/a.jpg", "--to"} << int(Mode::UsageError)
                                      << QStringList{"/a.jpg"} << "";
}

void TestCommandLine::parsing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(QStringList, paths);
    QFETCH(QString, to);
    const CommandLineRequest request = parseCommandLine(arguments);
    QCOMPARE(int(request.mode), mode);
    // Paths and the reduction are only compared for modes that use them; help and version skip
    // both.
    if (mode != int(CommandLineRequest::Mode::Help) && mode != int(CommandLineRequest::Mode::Version)) {
        QCOMPARE(request.paths, paths);
        QCOMPARE(request.to, to);
    }
    // Every usage error must carry a message to print.
    if (mode == int(CommandLineRequest::Mode::UsageError))
        QVERIFY(!request.error.isEmpty());
}

void TestCommandLine::windowListsNamedFilesAndFolders()
{
    QTemporaryDir tree;
    QVERIFY(QDir().mkpath(tree.filePath("trip/day1")));
    QVERIFY(fixtures::writeImage(tree.filePath("photo.jpg"), {8, 8}));
    QVERIFY(fixtures::writeImage(tree.filePath("trip/a.png"), {8, 8}));
    QVERIFY(fixtures::writeImage(tree.filePath("trip/day1/b.gif"), {8, 8}));
    // An empty file whose name starts with a tilde, which the expected list below leaves out.
    QFile(tree.filePath("trip/~draft.jpg")).open(QIODevice::WriteOnly);

    QTemporaryDir programFolder;
    FormFixture fx(programFolder.path());
    Form1 &form = fx.start();
    const QStringList missing = addCommandLinePaths(
        form.imageList(), {tree.filePath("photo.jpg"), tree.filePath("nothing.jpg"), tree.filePath("trip")},
        fx.prompts);
    // Names that do not exist come back as missing. The named folder is expanded to the files
    // below it, subfolders included, in the order checked here.
    QCOMPARE(missing, QStringList{tree.filePath("nothing.jpg")});
    QCOMPARE(form.imageList().texts(),
             QStringList({tree.filePath("photo.jpg"), tree.filePath("trip/a.png"), tree.filePath("trip/day1/b.gif")}));
}

void TestCommandLine::helpAndVersion()
{
    const Finished help = runProgram(kProgram, {"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: vellumdrop"));
    QVERIFY(help.out.contains("--shrink"));
    const Finished version = runProgram(kProgram, {"--version"});
    QCOMPARE(version.exitCode, 0);
    // As GNU tools print it: the version, then the copyright and the licence.
    QCOMPARE(version.out,
             QString("vellumdrop (Vellumdrop Software) %1\n"
                     "Copyright (C) 2021-2026 Team Marrowick.\n"
                     "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n")
                 .arg(VELLUMDROP_VERSION));
    const Finished wrong = runProgram(kProgram, {"--shrink", "--to", "half", "/x.jpg"});
    // A value for --to that cannot be read is a usage error, with exit code 2 and the option named
    // in the message.
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY(wrong.err.contains("'--to'"));
    // As GNU tools end their help: where to report bugs.
    QVERIFY2(help.out.endsWith("\nReport bugs to: support@vellumdrop.org\nVellumdrop home page: "
                               "<https://vellumdrop.org>\n"),
             qPrintable(help.out));
    // A unique prefix of --help prints exactly the same help.
    QCOMPARE(runProgram(kProgram, {"--he"}).out, help.out);
    // "--s" matches three options, so the program prints nothing on stdout and lists every match
    // on stderr.
    const Finished ambiguous = runProgram(kProgram, {"--s"});
    QCOMPARE(ambiguous.exitCode, 2);
    QCOMPARE(ambiguous.out, QString());
    QCOMPARE(ambiguous.err,
             QString("vellumdrop: option '--s' is ambiguous; possibilities: '--shard' '--shrink' "
                     "'--strip'; see 'vellumdrop --help'\n"));
    const Finished unknown = runProgram(kProgram, {"--frobnicate"});
    QCOMPARE(unknown.exitCode, 2);
    QCOMPARE(unknown.err, QString("vellumdrop: unrecognized option '--frobnicate'; see 'vellumdrop --help'\n"));
}

void TestCommandLine::headlessBatch()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("in/sub")));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    QVERIFY(fixtures::writeImage(work.filePath("in/a.jpg"), {40, 30}));
    QVERIFY(fixtures::writeImage(work.filePath("in/sub/b.png"), {20, 10}));
    QFile corrupt(work.filePath("in/sub/c.gif"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("GIF89a but then nothing");
    corrupt.close();

    const Finished mixed =
        runProgram(kProgram, {"--shrink", "--to", "1/2", "--output", "out", "in", "gone.jpg"}, work.path());
    // Exit code 1 means the batch ran but at least one file was not shrunk.
    QCOMPARE(mixed.exitCode, 1);
    const QStringList lines = mixed.out.split('\n');
    QVERIFY2(lines.contains("not shrunk: " + work.filePath("gone.jpg") + ": No such file or folder"),
             qPrintable(mixed.out));
    QVERIFY2(lines.contains("shrunk: " + work.filePath("in/a.jpg") + " -> " + work.filePath("out/a.jpg")),
             qPrintable(mixed.out));
    // The named folder is mirrored: its subfolder's file keeps its place below the output.
    QVERIFY2(lines.contains("shrunk: " + work.filePath("in/sub/b.png") + " -> " + work.filePath("out/sub/b.png")),
             qPrintable(mixed.out));
    QVERIFY(mixed.out.contains("not shrunk: " + work.filePath("in/sub/c.gif") + ": "));
    // The count covers the three files found in the folder. The missing gone.jpg is reported on
    // its own line but not counted.
    QVERIFY(mixed.out.contains("Shrunk 2 of 3 files."));
    QVERIFY(!mixed.out.contains("\033[")); // no progress line when the output is not a terminal
    // A reduction of 1/2 halves each side, so 40 by 30 becomes 20 by 15.
    QCOMPARE(fixtures::imageSize(work.filePath("out/a.jpg")), QSize(20, 15));
    QCOMPARE(fixtures::imageSize(work.filePath("out/sub/b.png")), QSize(10, 5));
    QVERIFY(!QFile::exists(work.filePath("out/sub/c.gif")));

    const Finished clean =
        runProgram(kProgram, {"--shrink", "--to=1/4", "--output", work.filePath("out"), work.filePath("in/a.jpg")});
    QCOMPARE(clean.exitCode, 0);
    QVERIFY(clean.out.endsWith("Done.\n"));
    // A reduction of 1/4 turns 40 by 30 into 10 by 8. A run in which every file shrinks ends with
    // "Done." and exit code 0.
    QCOMPARE(fixtures::imageSize(work.filePath("out/a.jpg")), QSize(10, 8));
}

void TestCommandLine::headlessBatchUsesSavedChoicesAndSavesNothing()
{
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath("saved")));
    QVERIFY(fixtures::writeImage(work.filePath("a.bmp"), {40, 40}));
    SettingsStore settings;
    // Text1 is the saved output folder and Option4 with Text2 is the saved 1/N choice, here 1/5.
    settings.write("Text1", work.filePath("saved") + "/");
    for (const char *key : {"Option1", "Option2", "Option3"})
        settings.write(key, "False");
    settings.write("Option4", "True");
    settings.write("Text2", "5");
    const QString before = settingsFileText();

    const Finished run = runProgram(kProgram, {"--shrink", work.filePath("a.bmp")});
    QCOMPARE(run.exitCode, 0);
    // With no --to or --output, the saved 1/5 turns 40 by 40 into 8 by 8, written to the saved
    // folder.
    QCOMPARE(fixtures::imageSize(work.filePath("saved/a.bmp")), QSize(8, 8));
    // The headless run must leave the settings file exactly as it was.
    QCOMPARE(settingsFileText(), before);

    // A saved reduction that cannot shrink anything stops the batch before it starts.
    settings.write("Text2", "300");
    const Finished refused = runProgram(kProgram, {"--shrink", work.filePath("a.bmp")});
    // The refused reduction exits with usage code 2 before any file is touched, and nothing is
    // printed on stdout.
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QString());
    QVERIFY2(refused.err.startsWith("vellumdrop: the reduction last chosen in the window (1/300) cannot shrink;"),
             qPrintable(refused.err));
}

VELLUMDROP_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
