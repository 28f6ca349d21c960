// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtureimages.h"
#include "formfixture.h"
#include "shrink/converterfile.h"
#include "testenv.h"

#include "common/runtimeerror.h"
#include "common/stopsignals.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks ConverterFile, which puts the embedded converter where it can run, either in memory or in
// a private folder under TMPDIR, and removes it again. Provide, run through path(), then remove();
// a refusal arrives as a RuntimeError naming the reason and the folder. Other tests start the
// built program headless, overlap two runs, let another user keep replacing converter files in a
// shared folder, and end a run with two SIGINTs. Root-only cases use tmpfs mounts made in
// initTestCase and detached in cleanupTestCase; TMPDIR is changed only through
// TemporaryFolderSetting.
const QString kProgram = QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop");
// Used as both user and group id of the process that plays another user.
constexpr uid_t kNobody = 65534;

/// Sets TMPDIR for the life of the object.
struct TemporaryFolderSetting
{
    // Saves TMPDIR so the destructor can put the saved value back.
    explicit TemporaryFolderSetting(const QString &folder) : m_saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderSetting() { qputenv("TMPDIR", m_saved); }
    QByteArray m_saved;
};

// Names run picture-000.jpg upward; any failed write returns an empty list, which callers check.
QStringList writeSources(const QString &folder, int count, QSize size)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/picture-%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        if (!fixtures::writeImage(path, size))
            return {};
        paths << path;
    }
    return paths;
}

QStringList entries(const QString &folder)
{
    // Sorted by name, hidden and system entries included.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

/// What a run could leave in a folder: its private folder or a converter file
/// (other tests running meanwhile put their own things in /tmp).
QStringList leftBehind(const QString &folder)
{
    // Matches a private folder (prefix plus six letters or digits) or the converter file; all
    // other entries are dropped, so unrelated files do not disturb comparisons.
    static const QRegularExpression ours(QStringLiteral("^vellumdrop-([A-Za-z0-9]{6}|convert)$"));
    return entries(folder).filter(ours);
}

/// A headless run of the built program: `vellumdrop --shrink --to 1/2 --output OUT SOURCES`.
QProcess *startHeadless(const QString &sources, const QString &output, QObject *parent)
{
    // The parent owns the process; the caller waits for it.
    auto *process = new QProcess(parent);
    process->setProgram(kProgram);
    process->setArguments({"--shrink", "--to", "1/2", "--output", output, sources});
    process->start();
    return process;
}

// tmpfs takes the type as its source too; "mode=1777" lets anyone write in the new root with the
// sticky bit set. The target is made first because mount needs it to exist.
bool mount(const QString &type, const QString &target, unsigned long flags)
{
    QDir().mkpath(target);
    return ::mount(type.toUtf8().constData(), QFile::encodeName(target).constData(), type.toUtf8().constData(), flags,
                   "mode=1777")
        == 0;
}

/// Waits for a started program; its exit code, or -1 when it did not end normally.
int exitCodeOf(QProcess *process)
{
    // Waits up to 120 s; a crash or kill gives -1.
    if (process->state() != QProcess::NotRunning)
        process->waitForFinished(120000);
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

} // namespace

class TestConverterFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void runsOnlyTheCopyItMade_data();
    void runsOnlyTheCopyItMade();
    void runsSharingATemporaryFolder_data();
    void runsSharingATemporaryFolder();
    void anotherUserCannotSwapTheConverter();
    void secondStopSignalLeavesNothing();

private:
    QStringList m_mounts;
};

void TestConverterFile::initTestCase()
{
    // Only root can mount; otherwise m_mounts stays empty and root-only rows check for root
    // themselves.
    if (::geteuid() != 0)
        return;
    // A temporary folder where nothing may run, and one where nothing may be written.
    if (mount("tmpfs", testRoot() + "/noexec", MS_NOEXEC))
        m_mounts << testRoot() + "/noexec";
    if (mount("tmpfs", testRoot() + "/readonly", MS_RDONLY))
        m_mounts << testRoot() + "/readonly";
}

void TestConverterFile::cleanupTestCase()
{
    // MNT_DETACH unmounts even if something still uses the mount.
    for (const QString &target : std::as_const(m_mounts))
        ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
}

void TestConverterFile::runsOnlyTheCopyItMade_data()
{
    // "NOEXEC", "READONLY" and "FILE" are placeholders resolved in the test. Memory ignores
    // TMPDIR; Folder falls back to /tmp when TMPDIR is missing, relative, a file or read-only, and
    // is refused on noexec with a message naming it.
    QTest::addColumn<int>("place");
    QTest::addColumn<QString>("temporary"); // what TMPDIR names
    QTest::addColumn<QString>("expectedFolder"); // where a private folder goes; "" for none
    QTest::addColumn<QString>("refusal"); // words of the one clear message, or ""
    const int memory = int(ConverterFile::Place::Memory);
    const int folder = int(ConverterFile::Place::Folder);
    const QString tmp = testRoot() + "/tmp";
    QTest::newRow("memory") << memory << tmp << ""
                            << "";
    QTest::newRow("memory, noexec temporary folder") << memory << "NOEXEC"
                                                     << ""
                                                     << "";
    QTest::newRow("memory, missing temporary folder") << memory << "/no/such/folder"
                                                      << ""
                                                      << "";
    QTest::newRow("folder") << folder << tmp << tmp << "";
    QTest::newRow("folder, missing temporary folder") << folder << "/no/such/folder"
                                                      << "/tmp"
                                                      << "";
    QTest::newRow("folder, relative temporary folder") << folder << "tmp"
                                                       << "/tmp"
                                                       << "";
    QTest::newRow("folder, a file as temporary folder") << folder << "FILE"
                                                        << "/tmp"
                                                        << "";
    QTest::newRow("folder, read-only temporary folder") << folder << "READONLY"
                                                        << "/tmp"
                                                        << "";
    QTest::newRow("folder, noexec temporary folder") << folder << "NOEXEC"
                                                     << ""
                                                     << "mounted noexec";
}

void TestConverterFile::runsOnlyTheCopyItMade()
{
    QFETCH(int, place);
    QFETCH(QString, temporary);
    QFETCH(QString, expectedFolder);
    QFETCH(QString, refusal);
    // Root is required, and the mount from initTestCase must have worked.
    if (temporary == "NOEXEC" || temporary == "READONLY") {
        VELLUMDROP_REQUIRE_ROOT();
        temporary = testRoot() + (temporary == "NOEXEC" ? "/noexec" : "/readonly");
        QVERIFY2(m_mounts.contains(temporary), "the test tmpfs could not be mounted");
    }
    // An empty file used as TMPDIR.
    if (temporary == "FILE") {
        temporary = testRoot() + "/a-file";
        QFile file(temporary);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Snapshots of /, /tmp and TMPDIR, compared after remove() to show nothing was left.
    const QStringList rootBefore = leftBehind("/");
    const QStringList tmpBefore = leftBehind("/tmp");
    const QStringList temporaryBefore = entries(temporary);
    const QByteArray bytes = embeddedConverterBytes().toByteArray();
    // TMPDIR is changed only until this function returns, on every path.
    TemporaryFolderSetting setting(temporary);

    ConverterFile converter;
    try {
        converter.provide(bytes, ConverterFile::Place(place));
        QVERIFY2(refusal.isEmpty(), "the converter was provided where it cannot run");
    } catch (const RuntimeError &error) {
        // A refusal must be expected, name the reason and the folder, and leave the folder
        // unchanged.
        QVERIFY2(!refusal.isEmpty(), qPrintable(error.description()));
        QVERIFY2(error.description().contains(refusal) && error.description().contains(temporary),
                 qPrintable(error.description()));
        QCOMPARE(entries(temporary), temporaryBefore);
        return;
    }
    // It runs, through the descriptor it was checked on.
    QVERIFY2(converter.path().startsWith("/proc/self/fd/"), qPrintable(converter.path()));
    QProcess process;
    process.start(converter.path(), {"--version"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().startsWith("vellumdrop-convert"));

    if (expectedFolder.isEmpty()) {
        QCOMPARE(converter.folder(), QString());
    } else {
        QVERIFY2(converter.folder().startsWith(expectedFolder + "/vellumdrop-"), qPrintable(converter.folder()));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(converter.folder()).constData(), &st), 0);
        // Masking with 07777 keeps the setuid, setgid and sticky bits, so exactly 0700 means none
        // of them is set.
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }
    const QString folder = converter.folder();
    // Removing must take the private folder with it.
    converter.remove();
    QVERIFY(folder.isEmpty() || !QFileInfo::exists(folder));
    QCOMPARE(leftBehind("/"), rootBefore);
    QCOMPARE(leftBehind("/tmp"), tmpBefore);
    QCOMPARE(entries(temporary), temporaryBefore);
}

void TestConverterFile::runsSharingATemporaryFolder_data()
{
    // true runs the window against a headless run; false runs two headless runs.
    QTest::addColumn<bool>("window");
    QTest::newRow("window and command line") << true;
    QTest::newRow("two command lines") << false;
}

void TestConverterFile::runsSharingATemporaryFolder()
{
    QFETCH(bool, window);
    QTemporaryDir work;
    // Thirty 640x480 images each, so the runs last long enough to overlap.
    const QStringList first = writeSources(work.filePath("first"), 30, {640, 480});
    const QStringList second = writeSources(work.filePath("second"), 30, {640, 480});
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QDir().mkpath(work.filePath("out1"));
    QDir().mkpath(work.filePath("out2"));

    QProcess *other = startHeadless(work.filePath("second"), work.filePath("out2"), this);
    // Wait until the other run has shrunk its first file, so the two overlap.
    QTRY_VERIFY_WITH_TIMEOUT(other->canReadLine() || other->state() == QProcess::NotRunning, 60000);
    if (window) {
        FormFixture fx;
        fx.start();
        fx.prompts.fileAnswers << first;
        QTest::mouseClick(fx.form->pushButton(1), Qt::LeftButton);
        fx.form->text1()->setText(work.filePath("out1"));
        QTest::mouseClick(fx.form->pushButton(2), Qt::LeftButton);
        QCOMPARE(fx.prompts.messages(), QStringList{"Done."});
    } else {
        QProcess *third = startHeadless(work.filePath("first"), work.filePath("out1"), this);
        QVERIFY2(exitCodeOf(third) == 0, third->readAllStandardOutput().constData());
    }
    QVERIFY2(exitCodeOf(other) == 0, other->readAllStandardOutput().constData());
    // One output per source in each folder: neither run lost a file to the other.
    QCOMPARE(entries(work.filePath("out1")).size(), first.size());
    QCOMPARE(entries(work.filePath("out2")).size(), second.size());
}

void TestConverterFile::anotherUserCannotSwapTheConverter()
{
    VELLUMDROP_REQUIRE_ROOT();
    // A temporary folder anyone may write in, without the sticky bit, and
    // another user who keeps putting a program of theirs wherever a
    // converter could be.
    QTemporaryDir work;
    const QString open = work.filePath("open-tmp");
    QVERIFY(QDir().mkpath(open));
    // 0777 without the sticky bit lets any user delete or replace anything in it.
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
    // The other user must be able to reach it.
    for (const QString &above : {testRoot(), testRoot() + "/tmp", work.path()})
        QVERIFY(::chmod(QFile::encodeName(above).constData(), 0711) == 0);
    const QString marker = open + "/their-program-ran";
    // For 60 seconds it keeps replacing every converter path in the open folder with a script that
    // creates the marker.
    const QString script =
        QStringLiteral(
            "end=$(($(date +%s) + 60)); while [ $(date +%s) -lt $end ]; do "
            "for p in '%1'/vellumdrop-convert '%1'/vellumdrop-*/vellumdrop-convert; do "
            "rm -f \"$p\" 2>/dev/null; printf '#!/bin/sh\\ntouch %2\\n' > \"$p\" 2>/dev/null && chmod 755 \"$p\"; "
            "done; done")
            .arg(open, marker);
    QProcess swapper;
    // Runs in the child before the shell starts: drops supplementary groups, then group, then
    // user, since after setuid the group could no longer be changed; exit code 99 if that fails.
    swapper.setChildProcessModifier([] {
        ::setgroups(0, nullptr);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(99);
    });
    swapper.start("/bin/sh", {"-c", script});
    QVERIFY(swapper.waitForStarted());

    const QStringList sources = writeSources(work.filePath("sources"), 40, {320, 240});
    QVERIFY(!sources.isEmpty());
    QDir().mkpath(work.filePath("out"));
    // The headless run inherits this TMPDIR when it starts.
    TemporaryFolderSetting setting(open);
    QProcess *run = startHeadless(work.filePath("sources"), work.filePath("out"), this);
    const int exitCode = exitCodeOf(run);
    swapper.kill();
    swapper.waitForFinished();

    // No marker: no replaced file was ever run, and the run still shrank every source.
    QVERIFY(!QFile::exists(marker));
    QVERIFY2(exitCode == 0, run->readAllStandardOutput().constData());
    QCOMPARE(entries(work.filePath("out")).size(), sources.size());
}

// A second Ctrl-C ends the program at once; a converter kept in a private
// folder (where no in-memory copy may run) goes with it, folder and all.
void TestConverterFile::secondStopSignalLeavesNothing()
{
    QTemporaryDir temporary;
    const TemporaryFolderSetting setting(temporary.path());
    int report[2];
    // The child reports its private folder's path through this pipe.
    QVERIFY(::pipe(report) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child installs the stop handling, makes the private folder, reports it, then raises
    // SIGINT twice; exit 2 means provide failed, 3 that it survived both signals.
    if (child == 0) {
        ::close(report[0]);
        stopsignals::install();
        ConverterFile converter;
        try {
            converter.provide(embeddedConverterBytes(), ConverterFile::Place::Folder);
        } catch (...) {
            ::_exit(2);
        }
        const QByteArray folder = QFile::encodeName(converter.folder()) + '\n';
        // If the write fails the parent reads nothing and the folder check fails.
        [[maybe_unused]] const ssize_t written = ::write(report[1], folder.constData(), size_t(folder.size()));
        ::raise(SIGINT);
        ::raise(SIGINT);
        ::_exit(3); // not reached: the second signal ends the program
    }
    ::close(report[1]);
    // The buffer is zeroed and the read keeps one byte spare; a failed read counts as length 0.
    char buffer[4096] = {};
    const ssize_t length = ::read(report[0], buffer, sizeof buffer - 1);
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the usual status for a program ended by Ctrl-C.
    QCOMPARE(WEXITSTATUS(status), 130);
    const QString folder = QFile::decodeName(QByteArray(buffer, int(std::max<ssize_t>(length, 0))).trimmed());
    QVERIFY2(folder.startsWith(temporary.path() + "/vellumdrop-"), qPrintable(folder));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    // The temporary folder must be empty: the private folder went with everything in it.
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

VELLUMDROP_TEST_MAIN(TestConverterFile)
#include "tst_converterfile.moc"
