// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/progressbar.h"
#include "app/qtprompts.h"
#include "common/appinfo.h"
#include "fixtureimages.h"
#include "formfixture.h"
#include "shrink/batchrules.h"
#include "shrink/converterfile.h"
#include "testenv.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTextEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cmath>
#include <sys/stat.h>

namespace {

// Drives the main window through a FormFixture whose scripted prompts answer file and folder
// dialogs and record every message. Each test then checks the closing message, the progress bar's
// recorded history and the images written. Run wraps one fixture and records each displayChanged
// of the progress bar into bar. duringFirstFile queues an action for the moment the first
// "Processing: " caption appears, so a test can act in the middle of a run. Other tests call
// RunLedger, closingMessage and closingDetails directly, and show a real QtPrompts box.
// provisioned() checks that a run left nothing in the test's temporary folder.
QByteArray contentOf(const QString &path)
{
    // A missing or unreadable file yields an empty array, the same as an empty file, so
    // comparisons cannot tell these cases apart.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// What runs put in the temporary folder ("vellumdrop-*"); a finished run leaves nothing.
QStringList provisioned()
{
    // Hidden and System are added so dot-entries, links and special files matching the pattern are
    // listed too; the result is relative to testRoot()/tmp.
    return QDir(testRoot() + "/tmp").entryList({"vellumdrop-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// One fixture image: its file name, the pixel size written, and the format fixtures::imageFormat
// must report for it.
struct Source
{
    QString name;
    QSize size;
    QString format;
};

// The order matters: shrinksEveryFormat expects files to start in this order, m_sourcePaths
// follows it, first() is the 64x48 photo.jpg and last() is the HEIC image.
const QList<Source> kSources = {{"photo.jpg", {64, 48}, "jpeg"},
                                {"alpha.png", {28, 20}, "png"},
                                {"anim.gif", {40, 40}, "gif"},
                                {"scan.bmp", {52, 36}, "bmp"},
                                {"IMG_0042.HEIC", {64, 48}, "heic"}};

/// A window with real images listed through "Add Image File(s)", an output
/// folder chosen with "...", and the bar's every change recorded.
struct Run
{
    // The recorder is connected only after fx.start(), so bar holds only the changes made by later
    // actions.
    explicit Run(const QString &programFolder) : fx(programFolder)
    {
        fx.start();
        QObject::connect(fx.form->progressBar(), &ProgressBar::displayChanged,
                         [this](double value, const QString &caption) { bar << qMakePair(value, caption); });
    }

    // The answers are queued before the click, so they are waiting when the button asks the
    // prompts for files.
    void addByDialog(const QStringList &paths)
    {
        fx.prompts.fileAnswers << paths;
        QTest::mouseClick(fx.form->pushButton(1), Qt::LeftButton);
    }

    // The folder answer is queued before clicking button 7, so the folder dialog it opens returns
    // this folder.
    void pickOutput(const QString &folder)
    {
        fx.prompts.folderAnswers << folder;
        QTest::mouseClick(fx.form->pushButton(7), Qt::LeftButton);
    }

    // Tests read the results right after this call, so they rely on the click returning only after
    // the run has ended.
    void start() { QTest::mouseClick(fx.form->pushButton(2), Qt::LeftButton); }

    /// Runs action at the first yield after the first file has started.
    void duringFirstFile(const std::function<void()> &action)
    {
        // The connection lives on the heap so the lambda can hold a pointer to it and disconnect
        // itself; it is deleted on the first match.
        auto *connection = new QMetaObject::Connection;
        *connection = QObject::connect(fx.form->progressBar(), &ProgressBar::displayChanged,
                                       [connection, action](double, const QString &caption) {
                                           // Other captions, such as the reset "Progress Bar", are
                                           // ignored; only a per-file caption means a file has
                                           // started.
                                           if (!caption.startsWith("Processing: "))
                                               return;
                                           // Disconnecting first makes the action run once, even
                                           // though the same file goes on emitting changes.
                                           QObject::disconnect(*connection);
                                           delete connection;
                                           // A zero timer defers the action to the next pass of
                                           // the event loop that the run keeps turning, so it runs
                                           // outside the signal emission but while the run is
                                           // still going.
                                           QTimer::singleShot(0, action);
                                       });
    }

    // The fixture owning the window, its form and its scripted prompts.
    FormFixture fx;
    // Each (value, caption) the progress bar displayed, in the order of the changes.
    QList<QPair<double, QString>> bar;
};

} // namespace

// The tests that run whole batches through the window, plus the ledger and summary helpers behind
// them.
class TestBatchRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void shrinksEveryFormat_data();
    void shrinksEveryFormat();
    void failuresAreNamedAndNothingIsLost();
    void failedConversionKeepsTheOldOutput_data();
    void failedConversionKeepsTheOldOutput();
    void ledgerMatchesConversionsToListings_data();
    void ledgerMatchesConversionsToListings();
    void summaryCountsEveryListedFileOnce_data();
    void summaryCountsEveryListedFileOnce();
    void refusedRuns_data();
    void refusedRuns();
    void secondClickAndListDuringARun();
    void plantedConverterIsNeverRun_data();
    void plantedConverterIsNeverRun();
    void summaryOfManyFailuresFitsTheScreen_data();
    void summaryOfManyFailuresFitsTheScreen();

private:
    // Given to each Run as the program folder; m_sources holds the fixture images for the whole
    // test case.
    QTemporaryDir m_programFolder;
    QTemporaryDir m_sources;
    QStringList m_sourcePaths;
    // A fresh output folder per test, made in init().
    QString m_output;
};

// Each source is written once for all tests; comparing the format first proves the fixture really
// produced it, HEIC included, before any test relies on it.
void TestBatchRun::initTestCase()
{
    for (const Source &source : kSources) {
        const QString path = m_sources.filePath(source.name);
        QVERIFY(fixtures::writeImage(path, source.size));
        QCOMPARE(fixtures::imageFormat(path), source.format);
        m_sourcePaths << path;
    }
}

// Settings are cleared so each test starts from the window's default state; the millisecond stamp
// gives each test function and data row its own output folder.
void TestBatchRun::init()
{
    clearSettings();
    m_output = testRoot() + "/out-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(QDir().mkpath(m_output));
}

// option is the radio button to click and percent the whole percent the sizes are computed from;
// for 1/8 that is 12, not 12.5. The divisor only matters in the 1/N row.
void TestBatchRun::shrinksEveryFormat_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("divisor");
    QTest::addColumn<int>("percent");
    QTest::newRow("1/2") << 1 << "8" << 50;
    QTest::newRow("1/3") << 2 << "8" << 33;
    QTest::newRow("1/4") << 3 << "8" << 25;
    QTest::newRow("1/N with N = 8") << 4 << "8" << 12;
}

void TestBatchRun::shrinksEveryFormat()
{
    QFETCH(int, option);
    QFETCH(QString, divisor);
    QFETCH(int, percent);
    Run run(m_programFolder.path());
    run.addByDialog(m_sourcePaths);
    QTest::mouseClick(run.fx.form->option(option), Qt::LeftButton);
    run.fx.form->text2()->setText(divisor);
    run.pickOutput(m_output);

    // What the window shows when the closing message appears.
    double barAtEnd = -1;
    // The start values are ones the end state must change, so a closing message that never shows
    // fails the checks below.
    QString captionAtEnd;
    bool busyAtEnd = true;
    // Runs as each prompt shows; at that moment the bar must already be reset and the pointer no
    // longer busy.
    run.fx.prompts.onShow = [&](const ScriptedPrompts::Shown &) {
        barAtEnd = run.fx.form->progressBar()->realValue();
        captionAtEnd = run.fx.form->progressBar()->caption();
        busyAtEnd = run.fx.form->pointer().isBusy();
    };
    run.start();

    // Exactly one message, so no file failed.
    QCOMPARE(run.fx.prompts.messages(), QStringList{"Done."});
    QCOMPARE(run.fx.prompts.shown.last().caption, QString("Vellumdrop"));
    QCOMPARE(barAtEnd, 0.0);
    QCOMPARE(captionAtEnd, QString("Progress Bar"));
    QVERIFY(!busyAtEnd);
    QVERIFY(!run.fx.form->isShrinking());

    // Each file shows its share as it starts, with its name.
    QList<QPair<double, QString>> started;
    // A file may emit several changes with the same caption; only the first change of each new
    // "Processing: " caption counts as a start.
    QString previousCaption;
    for (const auto &change : run.bar) {
        if (change.second.startsWith("Processing: ") && change.second != previousCaption)
            started << change;
        previousCaption = change.second;
    }
    QCOMPARE(started.size(), kSources.size());
    for (int i = 0; i < kSources.size(); ++i) {
        // The bar shows the file's completed share as it starts: with five files that is 20, 40,
        // 60, 80 and 100.
        QCOMPARE(started[i].first, (i + 1) * 100.0 / kSources.size());
        QCOMPARE(started[i].second, "Processing: " + kSources[i].name);
    }

    for (const Source &source : kSources) {
        const QString output = m_output + "/" + source.name;
        // lround then max(1) keeps each side at least 1 pixel. For alpha.png 28x20 at 33: 9.24
        // rounds to 9 and 6.6 to 7, giving 9x7.
        const QSize size(std::max(1L, std::lround(source.size.width() * percent / 100.0)),
                         std::max(1L, std::lround(source.size.height() * percent / 100.0)));
        QCOMPARE(fixtures::imageSize(output), size);
        QCOMPARE(fixtures::imageFormat(output), source.format);
    }
    // A finished run leaves nothing of its own in the temporary folder.
    QCOMPARE(provisioned(), QStringList());
}

void TestBatchRun::failuresAreNamedAndNothingIsLost()
{
    QTemporaryDir work;
    const QString output = work.filePath("out");
    QVERIFY(QDir().mkpath(output));
    // A corrupt image, a source that sits in the output folder, a source whose
    // output path is blocked by a folder, and one good image.
    const QString corrupt = work.filePath("broken.jpg");
    QFile(corrupt).open(QIODevice::WriteOnly);
    QFile file(corrupt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xff\xd8\xff\xe0 this is not really a JPEG");
    file.close();
    // A source inside the output folder, so its output path is its own path.
    const QString inside = output + "/inside.png";
    QVERIFY(fixtures::writeImage(inside, {30, 20}));
    const QString blocked = work.filePath("blocked.bmp");
    QVERIFY(fixtures::writeImage(blocked, {20, 20}));
    // A folder named like blocked.bmp's output stands where that output would be written.
    QVERIFY(QDir().mkpath(output + "/blocked.bmp"));
    // photo.jpg, 64x48; with settings cleared and no option clicked it is expected at 32x24 below,
    // i.e. halved.
    const QString good = m_sourcePaths.first();
    // The same folder through a symbolic link is still the same folder.
    QVERIFY(QFile::link(output, work.filePath("link-to-out")));
    // Saved to prove later that the source sitting in the output folder was not overwritten.
    const QByteArray insideBytes = contentOf(inside);

    Run run(m_programFolder.path());
    // One dialog call per file keeps the list order: corrupt, inside, blocked, good.
    run.addByDialog({corrupt});
    run.addByDialog({inside});
    run.addByDialog({blocked});
    run.addByDialog({good});
    // The folder is typed through the link, so the run must see that it is the folder holding
    // inside.png.
    run.fx.form->text1()->setText(work.filePath("link-to-out"));
    run.start();

    const QStringList messages = run.fx.prompts.messages();
    QCOMPARE(messages.size(), 1);
    const QString message = messages.first();
    // The summary counts files per reason, one "N file: reason" line each, joined by "\r\n"; the
    // first reason's text is not fixed here.
    QVERIFY2(message.startsWith("Shrunk 1 of 4 files. 3 were not shrunk:\r\n1 file: "), qPrintable(message));
    QVERIFY2(message.contains("\r\n1 file: the output file would be the image itself"), qPrintable(message));
    const QString details = run.fx.prompts.shown.last().details;
    // The details name each failed path followed by ": " and its reason; the good file is not
    // listed.
    QVERIFY2(details.contains(corrupt + ": "), qPrintable(details));
    QVERIFY2(details.contains(inside + ": the output file would be the image itself"), qPrintable(details));
    QVERIFY2(details.contains(blocked + ": "), qPrintable(details));
    QVERIFY(!details.contains(good));
    QCOMPARE(run.fx.prompts.shown.last().icon, Prompts::Icon::Warning);
    QCOMPARE(run.fx.form->lastRun().shrunk, 1);

    QCOMPARE(contentOf(inside), insideBytes);
    QVERIFY(QFileInfo(output + "/blocked.bmp").isDir());
    QVERIFY(QFile::exists(corrupt));
    QCOMPARE(fixtures::imageSize(output + "/photo.jpg"), QSize(32, 24));
    // Nothing but the good result and the two sources-or-obstacles is in the folder.
    QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             QStringList({"blocked.bmp", "inside.png", "photo.jpg"}));
}

// With an empty fault the source is corrupt and only "path: " is checked; "SIGKILL" uses a valid
// image and makes the converter die.
void TestBatchRun::failedConversionKeepsTheOldOutput_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("corrupt source") << QString() << QString();
    // A test build's converter dies of the signal VELLUMDROP_TEST_FAULT names; SIGKILL leaves its
    // temporary file, which the run removes.
    QTest::newRow("converter killed") << "SIGKILL"
                                      << "the converter stopped unexpectedly";
}

void TestBatchRun::failedConversionKeepsTheOldOutput()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // The output folder already holds a file under the source's name that is
    // no source of this run; the conversion fails, so nothing may replace it.
    QTemporaryDir work;
    const QString output = work.filePath("out");
    QVERIFY(QDir().mkpath(output));
    const QString corrupt = work.filePath("holiday.jpg");
    if (fault.isEmpty()) {
        QFile file(corrupt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xff\xd8\xff\xe0 this is not really a JPEG");
    } else {
        QVERIFY(fixtures::writeImage(corrupt, {30, 20}));
        // The converter inherits this environment when the run starts it.
        qputenv("VELLUMDROP_TEST_FAULT", fault.toLatin1());
    }
    // Unsets the variable on every exit from the test, including an early return from a failed
    // check, so later converters run normally.
    const auto noFault = qScopeGuard([] { qunsetenv("VELLUMDROP_TEST_FAULT"); });
    const QString old = output + "/holiday.jpg";
    // An existing output under the source's name; its bytes must survive the failed conversion.
    QVERIFY(fixtures::writeImage(old, {30, 20}));
    const QByteArray oldBytes = contentOf(old);

    Run run(m_programFolder.path());
    run.addByDialog({corrupt});
    run.pickOutput(output);
    run.start();

    QCOMPARE(run.fx.form->lastRun().shrunk, 0);
    QCOMPARE(run.fx.prompts.messages().size(), 1);
    QCOMPARE(run.fx.prompts.shown.last().icon, Prompts::Icon::Warning);
    const QString details = run.fx.prompts.shown.last().details;
    QVERIFY2(details.contains(corrupt + ": " + reason), qPrintable(details));
    QCOMPARE(contentOf(old), oldBytes);
    // Only the old file remains: whatever the killed converter left was removed.
    QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"holiday.jpg"});
}

// listed is the list when the run starts, read is the path found at each position as the run goes,
// entries the listing number meet() must return for each read, and unmet the listings never
// reached.
void TestBatchRun::ledgerMatchesConversionsToListings_data()
{
    QTest::addColumn<QStringList>("listed"); // at the start of the run
    QTest::addColumn<QStringList>("read"); // what the run read at positions 1, 2, ...
    QTest::addColumn<QList<int>>("entries"); // the listing each conversion stands for
    QTest::addColumn<QList<int>>("unmet");
    QTest::newRow("in order") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << QList<int>{1, 2, 3}
                              << QList<int>{};
    // After a is read at 1 the rows swap, so position 2 reads a again: it maps back to entry 1 and
    // b (entry 2) is never met.
    QTest::newRow("first two exchanged after the first")
        << QStringList{"a", "b", "c"} << QStringList{"a", "a", "c"} << QList<int>{1, 1, 3} << QList<int>{2};
    QTest::newRow("last two exchanged ahead of the run")
        << QStringList{"a", "b", "c"} << QStringList{"a", "c", "b"} << QList<int>{1, 3, 2} << QList<int>{};
    // The same path listed twice maps to two entries, one per position.
    QTest::newRow("listed twice") << QStringList{"a", "a"} << QStringList{"a", "a"} << QList<int>{1, 2} << QList<int>{};
    // Position 2 reads a, matched to entry 3, the a not yet met; position 3 reads a again and maps
    // to 3 as well, leaving entry 2 unmet.
    QTest::newRow("listed twice, one moved")
        << QStringList{"a", "b", "a"} << QStringList{"a", "a", "a"} << QList<int>{1, 3, 3} << QList<int>{2};
    // A path not in the starting list gets a new entry, 3, after the listed ones, so size() grows
    // and only b stays unmet.
    QTest::newRow("added during the run and dragged in")
        << QStringList{"a", "b"} << QStringList{"a", "x"} << QList<int>{1, 3} << QList<int>{2};
}

// Positions are fed to meet() in increasing order, as the run reads them; then every entry up to
// size() is asked whether it was met.
void TestBatchRun::ledgerMatchesConversionsToListings()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, read);
    QFETCH(QList<int>, entries);
    QFETCH(QList<int>, unmet);
    RunLedger ledger(listed);
    QList<int> met;
    for (int position = 1; position <= read.size(); ++position)
        met << ledger.meet(position, read[position - 1]);
    QCOMPARE(met, entries);
    QList<int> never;
    for (int entry = 1; entry <= ledger.size(); ++entry) {
        if (!ledger.met(entry))
            never << entry;
    }
    QCOMPARE(never, unmet);
}

void TestBatchRun::summaryCountsEveryListedFileOnce_data()
{
    QTest::addColumn<QStringList>("listed"); // in the work folder
    QTest::addColumn<QList<int>>("swapped"); // the two rows exchanged while the first file converts
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details"); // %1 is the work folder
    QTest::addColumn<QStringList>("written");

    // Shared by the rows where one file is moved behind the run and so never read.
    const QString moved = "Shrunk 2 of 3 files. 1 was not shrunk:\r\n1 file: moved in the list during the run";
    // Rows 1 and 2 swap while big1 converts, so position 2 reads big1 again (counted once) and
    // big2 is never met.
    QTest::newRow("a file moved past the run, another met twice")
        << QStringList{"a/big1.png", "a/big2.png", "a/small.jpg"} << QList<int>{1, 2} << moved
        << "%1/a/big2.png: moved in the list during the run" << QStringList{"big1.png", "small.jpg"};
    // Rows 1 and 3 swap: positions 2 and 3 read big2 and big1, and small.jpg is never reached.
    QTest::newRow("moved behind the run from the end")
        << QStringList{"a/big1.png", "a/big2.png", "a/small.jpg"} << QList<int>{1, 3} << moved
        << "%1/a/small.jpg: moved in the list during the run" << QStringList{"big1.png", "big2.png"};
    QTest::newRow("moved, with one file listed twice")
        << QStringList{"a/big1.png", "a/big2.png", "a/big1.png"} << QList<int>{1, 2} << moved
        << "%1/a/big2.png: moved in the list during the run" << QStringList{"big1.png"};
    // Both swapped rows lie ahead of the run, so both are still read and nothing is missed.
    QTest::newRow("moved where the run has yet to go")
        << QStringList{"a/big1.png", "a/big2.png", "a/small.jpg"} << QList<int>{2, 3} << "Done."
        << "" << QStringList{"big1.png", "big2.png", "small.jpg"};
    QTest::newRow("the same file listed twice") << QStringList{"a/big1.png", "a/big1.png"} << QList<int>{} << "Done."
                                                << "" << QStringList{"big1.png"};
    // Two spellings of one path are one file: one output, and no failure.
    QTest::newRow("one file by two spellings")
        << QStringList{"a/big1.png", "a/../a/big1.png"} << QList<int>{} << "Done."
        << "" << QStringList{"big1.png"};
    // Both outputs are big1.png; the later b/ file wins and a/big1.png is reported as replaced.
    QTest::newRow("two files of the same name")
        << QStringList{"a/big1.png", "b/big1.png"} << QList<int>{}
        << "Shrunk 1 of 2 files. 1 was not shrunk:\r\n1 file: replaced by a later file of the same name"
        << "%1/a/big1.png: replaced by the later %1/b/big1.png of the same name" << QStringList{"big1.png"};
}

// The list may be reordered while the run reads it by position: whatever the
// run met, the summary names every listed file that was not shrunk, counts a
// file met twice once, and calls an output replaced only by another file.
void TestBatchRun::summaryCountsEveryListedFileOnce()
{
    QFETCH(QStringList, listed);
    QFETCH(QList<int>, swapped);
    QFETCH(QString, message);
    QFETCH(QString, details);
    QFETCH(QStringList, written);
    QTemporaryDir work;
    // All four images are written whatever a row lists, each 48x32, so the halved outputs are
    // 24x16.
    for (const QString name : {"a/big1.png", "a/big2.png", "a/small.jpg", "b/big1.png"}) {
        QVERIFY(QDir().mkpath(QFileInfo(work.filePath(name)).path()));
        QVERIFY(fixtures::writeImage(work.filePath(name), {48, 32}));
    }

    Run run(m_programFolder.path());
    // One dialog call per path keeps duplicates and order as listed.
    for (const QString &name : listed)
        run.addByDialog({work.filePath(name)});
    run.pickOutput(m_output);
    if (!swapped.isEmpty()) {
        // As a drag in the list does: two rows exchange their paths.
        run.duringFirstFile([&] {
            ImageList &list = run.fx.form->imageList();
            const QString first = list.ItemText(swapped[0]);
            list.setItemText(swapped[0], list.ItemText(swapped[1]));
            list.setItemText(swapped[1], first);
        });
    }
    run.start();

    QCOMPARE(run.fx.prompts.messages(), QStringList{message});
    // %1 becomes the work folder; rows ending with "Done." expect empty details.
    QCOMPARE(run.fx.prompts.shown.last().details, details.arg(work.path()));
    // total counts the listed entries, duplicates included.
    QCOMPARE(run.fx.form->lastRun().total, listed.size());
    QCOMPARE(QDir(m_output).entryList(QDir::Files, QDir::Name), written);
    for (const QString &name : written)
        QCOMPARE(fixtures::imageSize(m_output + "/" + name), QSize(24, 16));
}

// "OUT" and "FILE" are placeholders resolved in the test. The %1 in the refusal is the percent
// computed: 100/300 gives 0 and 100/-2 gives -50. With N = 0 two messages are expected in order,
// an error report and then the refusal at 0%.
void TestBatchRun::refusedRuns_data()
{
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("option"); // 0: none selected
    QTest::addColumn<QString>("divisor");
    QTest::addColumn<QStringList>("messages");
    const QString refused =
        "Cannot shrink to %1% of the size. Please choose a reduction of 1/2, 1/3, 1/4, "
        "or 1/N with N from 1 to 199.\r\n\r\nNothing was shrunk.";
    QTest::newRow("empty list") << false << "OUT" << 1 << "8" << QStringList{"No files added."};
    QTest::newRow("empty list and no folder")
        << false << "/no/such/folder" << 1 << "8" << QStringList{"No files added."};
    QTest::newRow("missing folder") << true << "/no/such/folder" << 1 << "8"
                                    << QStringList{"Folder does not exist. Please select another folder."};
    QTest::newRow("a file, not a folder")
        << true << "FILE" << 1 << "8" << QStringList{"Folder does not exist. Please select another folder."};
    QTest::newRow("empty folder text") << true << "" << 1 << "8"
                                       << QStringList{"Folder does not exist. Please select another folder."};
    QTest::newRow("no option selected") << true << "OUT" << 0 << "8" << QStringList{refused.arg(0)};
    QTest::newRow("N above 200") << true << "OUT" << 4 << "300" << QStringList{refused.arg(0)};
    QTest::newRow("negative N") << true << "OUT" << 4 << "-2" << QStringList{refused.arg(-50)};
    QTest::newRow("N of 0") << true << "OUT" << 4 << "0"
                            << QStringList{
                                   "Division by zero\r\nin Quenfold2021/08/31.Form1.PushButton2_Click at line 130"
                                   "\r\rPlease email screenshot of this message to support@vellumdrop.org",
                                   refused.arg(0)};
}

void TestBatchRun::refusedRuns()
{
    QFETCH(bool, withFiles);
    QFETCH(QString, folder);
    QFETCH(int, option);
    QFETCH(QString, divisor);
    QFETCH(QStringList, messages);
    // m_output is made only in init(), after the data rows exist, so the rows can name it only by
    // placeholder.
    if (folder == "OUT")
        folder = m_output;
    if (folder == "FILE")
        folder = m_sourcePaths.first();
    // An earlier result in the output folder must survive a refused run.
    QVERIFY(fixtures::writeImage(m_output + "/photo.jpg", {10, 10}));
    const QByteArray earlier = contentOf(m_output + "/photo.jpg");

    Run run(m_programFolder.path());
    if (withFiles)
        run.addByDialog(m_sourcePaths);
    run.fx.form->text1()->setText(folder);
    run.fx.form->text2()->setText(divisor);
    // Option 0 unselects all four radio buttons, so none is selected.
    if (option == 0) {
        for (int i = 1; i <= 4; ++i)
            run.fx.form->setOptionSelected(i, false);
    } else {
        run.fx.form->setOptionSelected(option, true);
    }
    // The caption is set and bar cleared so only the refused run's own changes are seen; the
    // checks below require the bar back at 0 and "Progress Bar".
    run.fx.form->progressBar()->setCaption("Progress Bar");
    run.bar.clear();
    run.start();

    QCOMPARE(run.fx.prompts.messages(), messages);
    QCOMPARE(contentOf(m_output + "/photo.jpg"), earlier);
    QCOMPARE(provisioned(), QStringList());
    QCOMPARE(run.fx.form->progressBar()->caption(), QString("Progress Bar"));
    QCOMPARE(run.fx.form->progressBar()->realValue(), 0.0);
    QVERIFY(!run.fx.form->pointer().isBusy());
    QVERIFY(!run.fx.form->isShrinking());
    // Refusals for missing files or folder come before the bar is touched; the other refusals may
    // change it but must restore it.
    if (messages.first().startsWith("No files") || messages.first().startsWith("Folder"))
        QVERIFY(run.bar.isEmpty()); // the bar is not touched at all
}

void TestBatchRun::secondClickAndListDuringARun()
{
    Run run(m_programFolder.path());
    run.addByDialog(m_sourcePaths);
    run.pickOutput(m_output);
    // A selected row gives the Delete key something it could remove.
    run.fx.form->imageList().selectPosition(1);

    bool sawRun = false;
    QStringList messagesDuringRun;
    // In the middle of the first file: record that the run is on, click start again (no message
    // may appear), add a row (allowed), then try Clear List and Delete (nothing may go).
    run.duringFirstFile([&] {
        sawRun = run.fx.form->isShrinking() && run.fx.form->pointer().isBusy();
        run.start();
        messagesDuringRun = run.fx.prompts.messages();
        // The path needs no file behind it: it is only listed, and this run must not reach it.
        run.addByDialog({m_sources.filePath("added during the run.jpg")});
        QTest::mouseClick(run.fx.form->pushButton(4), Qt::LeftButton); // Clear List
        QTest::keyClick(run.fx.form->listView(), Qt::Key_Delete);
        // Even with the pointer put back by another command, nothing is removed.
        run.fx.form->pointer().set(WindowPointer::Kind::Default);
        QTest::mouseClick(run.fx.form->pushButton(4), Qt::LeftButton);
    });
    run.start();

    QVERIFY(sawRun);
    QVERIFY(messagesDuringRun.isEmpty());
    QCOMPARE(run.fx.prompts.messages(), QStringList{"Done."});
    // The five sources plus the row added during the run remain.
    QCOMPARE(run.fx.form->imageList().ItemCount(), kSources.size() + 1);
    QCOMPARE(run.fx.form->lastRun().total, kSources.size()); // the item added late waits for the next run
    QVERIFY(!QFile::exists(m_output + "/added during the run.jpg"));
}

void TestBatchRun::plantedConverterIsNeverRun_data()
{
    QTest::addColumn<QString>("found");
    // Each row names what already sits at the converter path before the run.
    QTest::newRow("nothing there") << "none";
    QTest::newRow("a foreign program") << "foreign";
    QTest::newRow("our own copy") << "own";
    QTest::newRow("our copy, but writable by others") << "loose";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link") << "link";
}

void TestBatchRun::plantedConverterIsNeverRun()
{
    QFETCH(QString, found);
    // Where runs used to share one converter file.
    const QString path = testRoot() + "/tmp/vellumdrop-convert";
    const QString marker = testRoot() + "/foreign-program-ran";
    QFile::remove(marker);
    // Handles both a folder and a file or link; QFile::remove on a link removes the link itself.
    auto clearPath = [&] {
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        QFile::remove(path);
    };
    clearPath();
    // The embedded copy must be an ELF program identical to the built converter, so programs seen
    // running can be compared with it byte for byte.
    const QByteArray bytes = embeddedConverterBytes().toByteArray();
    QVERIFY(
        bytes.startsWith("\x7f"
                         "ELF"));
    QCOMPARE(bytes, contentOf(QStringLiteral(VELLUMDROP_BIN_DIR) + "/vellumdrop-convert"));

    // Writes the content, then sets the mode; "loose" uses 0777 so anyone may write it.
    auto place = [&](const QByteArray &content, mode_t mode) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    if (found == "foreign")
        place("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 0\n", 0755);
    else if (found == "own")
        place(bytes, 0700);
    else if (found == "loose")
        place(bytes, 0777);
    else if (found == "folder")
        QVERIFY(QDir().mkpath(path + "/keep"));
    else if (found == "link")
        QVERIFY(QFile::link("/bin/true", path));
    // Whatever was planted, the run must leave the folder's vellumdrop entries exactly as they
    // were.
    const QStringList before = provisioned();

    // Large enough for the converter to be caught running.
    QTemporaryDir sources;
    const QString large = sources.filePath("large.jpg");
    // Large enough that conversion takes long enough for the 1 ms timer to see the child running.
    QVERIFY(fixtures::writeImage(large, {3000, 2400}));
    Run run(m_programFolder.path());
    run.addByDialog({large});
    run.addByDialog({m_sourcePaths.last()});
    run.pickOutput(m_output);
    QList<QByteArray> ranPrograms;
    QStringList duringRun;
    QTimer watch;
    // The timer fires while run.start() turns the event loop; each child's /proc exe content
    // identifies the program it runs, and provisioned() is sampled while a child exists.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const qint64 child : childProcesses()) {
            const QByteArray program = contentOf(QStringLiteral("/proc/%1/exe").arg(child));
            if (!program.isEmpty() && !ranPrograms.contains(program))
                ranPrograms << program;
            duringRun = provisioned();
        }
    });
    watch.start(1);
    run.start();
    watch.stop();

    QVERIFY2(run.fx.prompts.shown.last().details.isEmpty(), qPrintable(run.fx.prompts.shown.last().details));
    QCOMPARE(run.fx.prompts.messages(), QStringList{"Done."});
    QVERIFY(!QFile::exists(marker));
    // The converter that ran is exactly our own, and it lay in no folder.
    QCOMPARE(ranPrograms, QList<QByteArray>{bytes});
    // No new entry appeared while the converter ran, so it did not lie in the temporary folder.
    QCOMPARE(duringRun, before);
    QCOMPARE(provisioned(), before);
    // Removes the planted item so later tests start without it.
    clearPath();
}

void TestBatchRun::summaryOfManyFailuresFitsTheScreen_data()
{
    QTest::addColumn<int>("reasons");
    // With one reason all 79 failures share it; with 80, i % 80 is i, so every failure has its own
    // reason.
    QTest::newRow("80 files, one reason") << 1;
    QTest::newRow("80 files, 80 reasons") << 80;
}

// The closing box of a run where 79 of 80 files with long paths failed fits
// a 1024x768 screen, shows its whole title, and keeps every file in a
// selectable details area, with the details shown and hidden.
void TestBatchRun::summaryOfManyFailuresFitsTheScreen()
{
    QFETCH(int, reasons);
    // A long folder prefix makes every path wide.
    const QString folder =
        "/home/someone/Pictures/2024 summer holiday by the sea"
        "/camera uploads from the second phone/not yet sorted/";
    BatchSummary summary;
    summary.ran = true;
    summary.total = 80;
    summary.shrunk = 1;
    // 79 failures, IMG_0000 to IMG_0078, numbers padded to four digits.
    for (int i = 0; i < 79; ++i)
        summary.failures << ItemFailure{
            folder + QStringLiteral("IMG_%1 taken at the harbour in the evening.JPG").arg(i, 4, 10, QChar('0')),
            QStringLiteral("not a picture the converter reads (starts with bytes %1 00 00 00, "
                           "exit status 1)")
                .arg(i % reasons)};
    const QString title = appinfo::productName;
    const QString text = closingMessage(summary);
    const QString details = closingDetails(summary);

    const QSize screen(1024, 768);
    QStringList seen;
    auto inspect = [&] {
        // If the box is not yet up, nothing is checked.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        auto check = [&](const QString &state) {
            // Size is taken after adjustSize and pending events; the larger of frame and size hint
            // is compared against 1024x768.
            box->adjustSize();
            QApplication::processEvents();
            const QSize size = box->frameGeometry().size().expandedTo(box->sizeHint());
            if (size.height() > screen.height() || size.width() > screen.width())
                seen << state + ": too large " + QString::number(size.width()) + "x" + QString::number(size.height());
            // The title needs its width in the title bar font plus 60 pixels, or it counts as cut
            // off.
            const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title);
            if (box->width() < titleWidth + 60)
                seen << state + ": title cut off (" + QString::number(box->width()) + " px)";
            // When VELLUMDROP_SUMMARY_SHOT is set, each state is also saved as
            // "<value>-<state>.png".
            if (!qEnvironmentVariableIsEmpty("VELLUMDROP_SUMMARY_SHOT"))
                box->grab().save(qEnvironmentVariable("VELLUMDROP_SUMMARY_SHOT") + "-" + state + ".png");
        };
        QCOMPARE(box->windowTitle(), title);
        check("hidden");
        auto *edit = box->findChild<QTextEdit *>();
        if (!edit) {
            seen << "no details area";
            box->accept();
            return;
        }
        // Clicking the button whose text starts with "Show Details" expands the details area.
        for (QPushButton *button : box->findChildren<QPushButton *>())
            if (button->text().startsWith("Show Details"))
                button->click();
        QApplication::processEvents();
        check("shown");
        if (edit->toPlainText() != details)
            seen << "details differ";
        if (!(edit->textInteractionFlags() & Qt::TextSelectableByMouse))
            seen << "details not selectable";
        // Accepting closes the box so messageWithDetails returns.
        box->accept();
    };
    QTimer poll;
    // Stopped at once, so the box is inspected a single time, 50 ms after it is opened.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        poll.stop();
        inspect();
    });
    poll.start(50);
    QtPrompts prompts;
    // Blocks in the box's own event loop until inspect() accepts it.
    prompts.messageWithDetails(title, text, details, Prompts::Icon::Warning);
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join("; ")));
    // Every failing file is in the details, each on its own line.
    QCOMPARE(details.count('\n'), 78);
    // Even with 79 different reasons the main text stays under 12 lines.
    QVERIFY(text.count('\n') < 12);
}

VELLUMDROP_TEST_MAIN(TestBatchRun)
#include "tst_batchrun.moc"
