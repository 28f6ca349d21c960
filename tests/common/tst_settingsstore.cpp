// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/runtimeerror.h"
#include "formfixture.h"
#include "common/settingsstore.h"
#include "testenv.h"

#include <QFile>
#include <QLineEdit>
#include <QRadioButton>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Opens with Truncate so the given text replaces any earlier file entirely; the path is the one
// writeGoesToTheUserFile expects SettingsStore to use.
void writeSettingsFile(const QByteArray &text)
{
    QFile file(testRoot() + "/config/Marrowick.conf");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each test starts from empty settings.
    void init() { clearSettings(); }
    void absentAndEmptyKeys();
    void writeGoesToTheUserFile();
    void roundTripsAwkwardTexts_data();
    void roundTripsAwkwardTexts();
    void truthValues_data();
    void truthValues();
    void oneBadLineGivesNoReports();
    void aWriteThatFailsIsReported();
};

// The broken line sits between two valid keys: Text2 must still read as 9, and the later writes
// must reach the file with no message, so the read error QSettings keeps must not be taken for a
// failed write.
void TestSettingsStore::oneBadLineGivesNoReports()
{
    // A hand-edited line without "=": QSettings keeps the read error for good.
    writeSettingsFile("[Vellumdrop%20Software]\nText2=9\nthis line has no equals sign\nOption1=True\n");
    FormFixture fx;
    fx.start();
    QCOMPARE(fx.form->text2()->text(), QString("9"));
    fx.form->text1()->setText(testRoot() + "/typed");
    QTest::mouseClick(fx.form->option(2), Qt::LeftButton);
    QCOMPARE(fx.prompts.messages(), QStringList());
    QVERIFY(settingsFileText().contains("Option2=True"));
    QVERIFY(settingsFileText().contains("Text1=" + testRoot() + "/typed"));
}

// After one good write, the config folder is made unwritable; every later write must throw
// RuntimeError 75 naming the settings file, and writing must work again once permissions are
// restored.
void TestSettingsStore::aWriteThatFailsIsReported()
{
    const QString folder = testRoot() + "/config";
    SettingsStore store;
    store.write("Text2", "7");
    // Root may write anywhere: only a read-only mount stops it.
    const bool root = ::geteuid() == 0;
    // As root, a tmpfs is mounted over the folder, the file is written again inside it, and the
    // mount is made read-only; otherwise the file and the folder lose their write bits.
    if (root) {
        QVERIFY(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "mode=0755") == 0);
        writeSettingsFile("[Vellumdrop%20Software]\nText2=7\n");
        QVERIFY(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    } else {
        ::chmod(QFile::encodeName(folder + "/Marrowick.conf").constData(), 0444);
        ::chmod(QFile::encodeName(folder).constData(), 0555);
    }
    // Undoes both setups: the tmpfs is detached when running as root, then folder and file get
    // back modes 0755 and 0644.
    auto makeWritable = [&] {
        if (root)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(folder + "/Marrowick.conf").constData(), 0644);
    };
    // The guard runs makeWritable if a failed check returns early; on the normal path it is
    // dismissed and called by hand so the folder is writable before the last write.
    auto guard = qScopeGuard(makeWritable);
    // Two attempts, so a store that reports only its first failed write fails the test.
    for (int attempt = 0; attempt < 2; ++attempt) { // each failing write, not only the first
        try {
            store.write("Text2", "12");
            QFAIL("a write that did not reach the file was not reported");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), 75);
            QVERIFY(error.description().contains(store.fileName()));
        }
    }
    guard.dismiss();
    makeWritable();
    // Once the file can be written again, so can the setting, without a report.
    store.write("Text2", "13");
    // A new store reads 13, which shows the value reached the file and is not only held by the
    // first store.
    QCOMPARE(SettingsStore().read("Text2", "8"), QString("13"));
}

// An absent key gives back the default, "1" and "0" convert to true and false, and a stored empty
// text reads back as empty rather than as the default.
void TestSettingsStore::absentAndEmptyKeys()
{
    SettingsStore store;
    QCOMPARE(store.read("Option1", "1"), QString("1"));
    QVERIFY(toTruthValue(store.read("Option1", "1")));
    QVERIFY(!toTruthValue(store.read("Option2", "0")));
    store.write("Snapshot", "");
    QCOMPARE(store.read("Snapshot", "False"), QString(""));
}

void TestSettingsStore::writeGoesToTheUserFile()
{
    SettingsStore store;
    QCOMPARE(store.fileName(), testRoot() + "/config/Marrowick.conf");
    store.write("Text2", "12");
    // Written through: a second store (another copy of the program) sees it at once.
    SettingsStore other;
    QCOMPARE(other.read("Text2", "8"), QString("12"));
    QVERIFY(settingsFileText().contains("[Vellumdrop%20Software]"));
    QVERIFY(settingsFileText().contains("Text2=12"));
}

void TestSettingsStore::roundTripsAwkwardTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("comma") << "/home/u/Pics, 2020/";
    QTest::newRow("spaces around") << "  padded  ";
    QTest::newRow("at sign") << "@Variant(x)";
    QTest::newRow("semicolon and equals") << "a;b=c";
    QTest::newRow("quotes and backslash") << "\"q\" \\ 'x'";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/home/zoë/Фото/猫/");
    QString bytes;
    // Builds one text from every character code 1 to 255; code 0 is left out.
    for (int code = 1; code <= 255; ++code)
        bytes.append(QChar(code));
    QTest::newRow("every code 1 to 255") << bytes;
}

// The inner block destroys the writing store before a new one reads, so the text must come back
// through the file itself.
void TestSettingsStore::roundTripsAwkwardTexts()
{
    QFETCH(QString, text);
    {
        SettingsStore store;
        store.write("Snapshot", text);
    }
    SettingsStore fresh;
    QCOMPARE(fresh.read("Snapshot", "False"), text);
}

// From the rows: True and False match in any case, any nonzero number such as -3 is true, 0 and
// 0.0 are false, and empty text or other words are a type mismatch.
void TestSettingsStore::truthValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 type mismatch
    QTest::newRow("True") << "True" << 1;
    QTest::newRow("false any case") << "fAlSe" << 0;
    QTest::newRow("TRUE") << "TRUE" << 1;
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative number") << "-3" << 1;
    QTest::newRow("decimal zero") << "0.0" << 0;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("word") << "yes" << -1;
}

void TestSettingsStore::truthValues()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // For the mismatch rows toTruthValue must throw RuntimeError 13, "Type mismatch", instead of
    // returning a value.
    if (expected < 0) {
        try {
            toTruthValue(text);
            QFAIL("accepted a text that is no truth value");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), 13);
            QCOMPARE(error.description(), QString("Type mismatch"));
        }
    } else {
        QCOMPARE(toTruthValue(text), expected == 1);
    }
}

VELLUMDROP_TEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
