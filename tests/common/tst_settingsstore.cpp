#include "common/runtimeerror.h"
#include "common/settingsstore.h"
#include "testenv.h"

class TestSettingsStore : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSettings(); }
    void absentAndEmptyKeys();
    void writeGoesToTheUserFile();
    void roundTripsAwkwardTexts_data();
    void roundTripsAwkwardTexts();
    void truthValues_data();
    void truthValues();
};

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
    for (int code = 1; code <= 255; ++code)
        bytes.append(QChar(code));
    QTest::newRow("every code 1 to 255") << bytes;
}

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
