// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qtprompts.h"
#include "common/runtimeerror.h"
#include "fixtureimages.h"
#include "formfixture.h"
#include "foldertree.h"
#include "imagelist/samples.h"
#include "testenv.h"

#include <QPushButton>
#include <QTemporaryDir>

class TestSamples : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSettings(); }
    void scrambleKnownValues_data();
    void scrambleKnownValues();
    void everyByteValueSurvivesTheSettingsFile();
    void textsOfAnyScriptRoundTrip_data();
    void textsOfAnyScriptRoundTrip();
    void overflowAbove32767Bytes_data();
    void overflowAbove32767Bytes();
    void sampleListJoinsPathsWithBars_data();
    void sampleListJoinsPathsWithBars();
    void loadingTwiceListsEachSampleOnce();
    void noFileManagerToOpenTheFolder();
    void deletedSampleAndMissingSnapshot();
    void startUpBuildsTheListOnlyWhenEmpty_data();
    void startUpBuildsTheListOnlyWhenEmpty();
    void samplesBesideTheBuiltProgram();
};

void TestSamples::scrambleKnownValues_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("scrambled");
    // An empty input must stay empty in both directions.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // "lanterns" is 108 97 110 116 101 114 110 115.
    QTest::newRow("one byte") << QByteArray("a") << QByteArray("\xcd"); // 97 + 108
    QTest::newRow("key wraps after eight")
        << QByteArray("AAAAAAAAA") << QByteArray("\xad\xa2\xaf\xb5\xa6\xb3\xaf\xb4\xad");
    QTest::newRow("sum above 255 loses 255, not 256") << QByteArray("\xff\xc0") << QByteArray("\x6c\x22");
}

void TestSamples::scrambleKnownValues()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, scrambled);
    // SampleListKey is a QString, so it is turned into UTF-8 bytes for the byte-level functions.
    // Each row is checked in both directions.
    QCOMPARE(scrambleBytes(plain, SampleListKey.toUtf8()), scrambled);
    QCOMPARE(unscrambleBytes(scrambled, SampleListKey.toUtf8()), plain);
}

void TestSamples::everyByteValueSurvivesTheSettingsFile()
{
    // A scrambled text that holds every value from 1 to 255, control codes
    // and high bytes included, must come back from the file unchanged.
    QByteArray everyValue;
    // Three runs of 1 to 255 give 765 bytes; the value 0 is left out.
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int code = 1; code <= 255; ++code)
            everyValue.append(char(code));
    }
    const QByteArray key = SampleListKey.toUtf8();
    // The test works backwards: it unscrambles the target first, so scrambling that plain text
    // must give everyValue back exactly.
    const QByteArray plain = unscrambleBytes(everyValue, key);
    QCOMPARE(scrambleBytes(plain, key), everyValue);
    {
        SettingsStore store;
        // fromLatin1 maps each byte to a character with the same code, so toLatin1 below turns it
        // back into identical bytes.
        store.write("Snapshot", QString::fromLatin1(scrambleBytes(plain, key)));
    }
    SettingsStore fresh;
    // "False" is the value returned when the key is absent.
    const QString stored = fresh.read("Snapshot", "False");
    QCOMPARE(stored.toLatin1(), everyValue);
    QCOMPARE(unscrambleBytes(stored.toLatin1(), key), plain);
}

void TestSamples::textsOfAnyScriptRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("two paths") << "/opt/vellumdrop/Samples/a.jpg|/opt/vellumdrop/Samples/b.png";
    QTest::newRow("non-ASCII path") << QString::fromUtf8("/home/zoë/Фото/猫 🙂.jpg");
}

void TestSamples::textsOfAnyScriptRoundTrip()
{
    QFETCH(QString, text);
    // The scrambled text holds one character per UTF-8 byte of the input, so multi-byte characters
    // lengthen it. For example, "ë" alone becomes two characters.
    const QString scrambled = ScrambleText(text, SampleListKey);
    QCOMPARE(scrambled.size(), text.toUtf8().size());
    // The scrambled result must differ from its input.
    QVERIFY(scrambled != text);
    QCOMPARE(UnscrambleText(scrambled, SampleListKey), text);
}

void TestSamples::overflowAbove32767Bytes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("overflows");
    // The limit is 32767 bytes; one byte more, at 32768, must overflow.
    QTest::newRow("32767") << 32767 << false;
    QTest::newRow("32768") << 32768 << true;
}

void TestSamples::overflowAbove32767Bytes()
{
    QFETCH(int, size);
    QFETCH(bool, overflows);
    // Every character is 'x', so size characters are also size UTF-8 bytes.
    const QString text(size, QChar('x'));
    // Both directions must either return text of the same length or throw RuntimeError number 6,
    // "Overflow".
    for (auto direction : {&ScrambleText, &UnscrambleText}) {
        try {
            QCOMPARE(direction(text, SampleListKey).size(), size);
            QVERIFY(!overflows);
        } catch (const RuntimeError &error) {
            QVERIFY(overflows);
            QCOMPARE(error.number(), 6);
            QCOMPARE(error.description(), QString("Overflow"));
        }
    }
}

void TestSamples::sampleListJoinsPathsWithBars_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one file, no bar") << QStringList{"Samples/a.jpg"} << QStringList{"a.jpg"};
    // Names starting with "." or "~" are listed, but a file inside a subfolder of Samples is not.
    QTest::newRow("hidden files count, subfolders do not")
        << QStringList{"Samples/a.jpg", "Samples/.b.png", "Samples/~c.gif", "Samples/sub/d.jpg"}
        << QStringList{".b.png", "a.jpg", "~c.gif"};
    // With no Samples folder at all, the stored list is empty.
    QTest::newRow("no sample folder") << QStringList{} << QStringList{};
}

void TestSamples::sampleListJoinsPathsWithBars()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, expected);
    QTemporaryDir program;
    foldertree::make(program.path(), entries);
    SettingsStore settings;
    // BuildSampleList stores the bar-joined, scrambled list of paths under "Snapshot".
    BuildSampleList(settings, program.path());
    const QString list = UnscrambleText(settings.read("Snapshot", "False"), SampleListKey);
    // Splitting an empty string would give one empty part, so an empty list is treated as having
    // no parts.
    QStringList parts = list.isEmpty() ? QStringList() : list.split('|');
    // Both sides are sorted so the check does not depend on the order in which the folder is read.
    parts.sort();
    QStringList paths;
    for (const QString &name : expected)
        paths << program.path() + "/Samples/" + name;
    QCOMPARE(parts, paths);
    // The list must have no empty entry between bars and no trailing bar.
    QVERIFY(!list.contains("||") && !list.endsWith('|'));
}

void TestSamples::loadingTwiceListsEachSampleOnce()
{
    QTemporaryDir program;
    foldertree::make(program.path(), {"Samples/a.jpg", "Samples/b.png"});
    FormFixture fx(program.path());
    fx.start();
    // The first click's question is answered Yes and the second's No.
    fx.prompts.messageAnswers = {Prompts::Answer::Yes, Prompts::Answer::No};
    fx.form->pushButton(5)->click();
    fx.form->pushButton(5)->click();

    // Two clicks still list each sample only once, unlike picking the same files twice through the
    // dialog.
    QStringList listed = fx.form->imageList().texts();
    listed.sort();
    QCOMPARE(listed, QStringList({program.path() + "/Samples/a.jpg", program.path() + "/Samples/b.png"}));
    // Three prompts in total: question, folder opening, question. The No answer opens nothing.
    QCOMPARE(fx.prompts.shown.size(), 3);
    for (int i : {0, 2}) {
        const ScriptedPrompts::Shown &question = fx.prompts.shown.at(i);
        QCOMPARE(question.kind, QString("message"));
        QCOMPARE(question.caption, QString("Vellumdrop"));
        QCOMPARE(question.text, kOpenSampleFolderQuestion);
        QCOMPARE(question.buttons, Prompts::Buttons::YesNo);
        QCOMPARE(question.icon, Prompts::Icon::None);
    }
    QCOMPARE(fx.prompts.shown.at(1).kind, QString("open"));
    // The folder handed to the opener ends with a slash.
    QCOMPARE(fx.prompts.shown.at(1).text, program.path() + "/Samples/");
}

// Yes to the question, and nothing on the computer opens folders: a box says
// so and where the samples are, rather than nothing happening at all.
void TestSamples::noFileManagerToOpenTheFolder()
{
    QTemporaryDir program;
    foldertree::make(program.path(), {"Samples/a.jpg"});
    FormFixture fx(program.path());
    fx.start();
    fx.prompts.messageAnswers = {Prompts::Answer::Yes};
    // This makes the scripted openFolder fail with the given reason, which the next message must
    // quote.
    fx.prompts.openFolderFailure = "no file manager is set up";
    fx.form->pushButton(5)->click();
    // The failure to open the folder does not stop the samples from being listed.
    QCOMPARE(fx.form->imageList().texts(), QStringList{program.path() + "/Samples/a.jpg"});
    QCOMPARE(fx.prompts.shown.size(), 3);
    QCOMPARE(fx.prompts.shown.at(1).kind, QString("open"));
    const ScriptedPrompts::Shown &told = fx.prompts.shown.at(2);
    QCOMPARE(told.kind, QString("message"));
    QCOMPARE(told.caption, QString("Vellumdrop"));
    // The message uses "\r\n" line breaks and names the folder without a trailing slash.
    QCOMPARE(told.text,
             "The folder with the sample files could not be opened: no file manager is set up.\r\n\r\n"
             "The sample files are in this folder:\r\n"
                 + program.path() + "/Samples");

    // The program's own prompts fail that way where no opener can be found.
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    // PATH now points at an empty folder and the browser variables are unset, so no opener program
    // can be found.
    qputenv("PATH", emptyPath.path().toLocal8Bit());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    bool failed = false;
    try {
        QtPrompts().openFolder(program.path() + "/Samples/");
    } catch (const RuntimeError &error) {
        failed = error.description().contains("no file manager");
    }
    qputenv("PATH", path);
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    // failed is true only if a RuntimeError mentioning "no file manager" was thrown.
    QVERIFY(failed);
}

void TestSamples::deletedSampleAndMissingSnapshot()
{
    QTemporaryDir program;
    foldertree::make(program.path(), {"Samples/a.jpg", "Samples/b.png"});
    FormFixture fx(program.path());
    fx.start();
    // The stored list was built at start-up and still names a.jpg. After the file is deleted, only
    // the one that still exists is listed.
    QFile::remove(program.path() + "/Samples/a.jpg");
    fx.form->PushButton5_Click();
    QCOMPARE(fx.form->imageList().texts(), QStringList{program.path() + "/Samples/b.png"});

    // Without a stored list nothing is added, and the question still comes.
    clearSettings();
    fx.form->imageList().ClearList(fx.form->pointer());
    fx.prompts.shown.clear();
    fx.form->PushButton5_Click();
    QCOMPARE(fx.form->imageList().ItemCount(), 0);
    QCOMPARE(fx.prompts.messages(), QStringList{kOpenSampleFolderQuestion});
}

void TestSamples::startUpBuildsTheListOnlyWhenEmpty_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("rebuilt");
    // A null QString means the key is never written, while "" writes an empty value; both cause a
    // rebuild.
    QTest::newRow("absent") << QString() << true;
    QTest::newRow("empty") << "" << true;
    // A list that is already stored is kept, even though it names a file outside the program
    // folder.
    QTest::newRow("already built") << ScrambleText("/elsewhere/old.jpg", SampleListKey) << false;
}

void TestSamples::startUpBuildsTheListOnlyWhenEmpty()
{
    QFETCH(QString, stored);
    QFETCH(bool, rebuilt);
    QTemporaryDir program;
    foldertree::make(program.path(), {"Samples/a.jpg"});
    FormFixture fx(program.path());
    // isNull, not isEmpty, separates the absent row from the empty row.
    if (!stored.isNull())
        fx.settings.write("Snapshot", stored);
    fx.start();
    const QString list = UnscrambleText(fx.settings.read("Snapshot", "False"), SampleListKey);
    QCOMPARE(list, rebuilt ? program.path() + "/Samples/a.jpg" : QString("/elsewhere/old.jpg"));
    // Building the list at start-up shows no prompt.
    QVERIFY(fx.prompts.shown.isEmpty());
}

void TestSamples::samplesBesideTheBuiltProgram()
{
    FormFixture fx; // the built program's own folder
    fx.start();
    fx.form->PushButton5_Click();
    const QStringList listed = fx.form->imageList().texts();
    QStringList formats;
    for (const QString &path : listed) {
        // Every listed sample must lie in the Samples folder beside the built program.
        QVERIFY2(path.startsWith(QString(VELLUMDROP_BIN_DIR) + "/Samples/"), qPrintable(path));
        formats << fixtures::imageFormat(path);
        const QSize size = fixtures::imageSize(path);
        // Each sample must have at least 1,900,000 pixels and must decode.
        QVERIFY2(size.width() * size.height() >= 1'900'000, qPrintable(path));
        QVERIFY2(fixtures::imageDecodes(path), qPrintable(path));
    }
    formats.sort();
    // Sorting and then removing duplicates leaves each format once, in a fixed order, so the six
    // expected formats can be compared directly.
    formats.removeDuplicates();
    QCOMPARE(formats, QStringList({"avif", "bmp", "gif", "heic", "jpeg", "png"}));
}

VELLUMDROP_TEST_MAIN(TestSamples)
#include "tst_samples.moc"
