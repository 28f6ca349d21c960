// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/numbers.h"
#include "common/runtimeerror.h"
#include "fixtureimages.h"
#include "formfixture.h"
#include "shrink/resizeoptions.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

class TestShrinkOptions : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and data row, so settings stored by one case cannot reach
    // the next.
    void init() { clearSettings(); }
    void percentFromDivisor_data();
    void percentFromDivisor();
    void numericCheckOnLeavingTheBox_data();
    void numericCheckOnLeavingTheBox();
    void quickClickWaitsForTheCheck_data();
    void quickClickWaitsForTheCheck();
    void outputFolderPick();

private:
    // One temporary program folder is shared by all tests. outputFolderPick builds a second
    // fixture on the same path to read back what the first stored.
    QTemporaryDir m_programFolder;
};

void TestShrinkOptions::percentFromDivisor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // a negative error number when it fails
    // Expected values are 100 divided by the divisor and rounded, after the divisor itself is
    // rounded half to even. So 2.5 becomes 2, giving 50, and 3.5 becomes 4, giving 25. Then 8
    // gives 12.5, which becomes 12, and 200 gives 0.5, which becomes 0. A divisor that rounds to
    // 0, text that is not a number, and a divisor too big each throw their own error number.
    QTest::newRow("2") << "2" << 50;
    QTest::newRow("3") << "3" << 33;
    QTest::newRow("6") << "6" << 17;
    QTest::newRow("8 rounds half to even") << "8" << 12;
    QTest::newRow("16") << "16" << 6;
    QTest::newRow("40") << "40" << 2;
    QTest::newRow("150") << "150" << 1;
    QTest::newRow("200") << "200" << 0;
    QTest::newRow("1") << "1" << 100;
    QTest::newRow("-2") << "-2" << -50;
    QTest::newRow("2.5 becomes 2") << "2.5" << 50;
    QTest::newRow("3.5 becomes 4") << "3.5" << 25;
    QTest::newRow("blanks around") << " 4 " << 25;
    QTest::newRow("0") << "0" << -11;
    QTest::newRow("0.4 becomes 0") << "0.4" << -11;
    QTest::newRow("not a number") << "abc" << -13;
    QTest::newRow("empty") << "" << -13;
    QTest::newRow("too big") << "40000" << -6;
}

void TestShrinkOptions::percentFromDivisor()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // The row passes if the call returns the expected percent, or if it throws a RuntimeError
    // whose negated number equals the expected value.
    try {
        const int percent = ::percentFromDivisor(text);
        QCOMPARE(percent, expected);
    } catch (const RuntimeError &error) {
        QCOMPARE(-error.number(), expected);
    }
}

void TestShrinkOptions::numericCheckOnLeavingTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("warned");
    // Leaving the box checks only that the text is numeric. So 0, negative values and exponent
    // notation pass here, although percentFromDivisor rejects 0.
    QTest::newRow("8") << "8" << false;
    QTest::newRow("-3") << "-3" << false;
    QTest::newRow("0 passes here") << "0" << false;
    QTest::newRow("exponent") << "1e1" << false;
    QTest::newRow("abc") << "abc" << true;
    QTest::newRow("empty") << "" << true;
}

void TestShrinkOptions::numericCheckOnLeavingTheBox()
{
    QFETCH(QString, text);
    QFETCH(bool, warned);
    FormFixture fx(m_programFolder.path());
    Form1 &form = fx.start();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.text2()->setFocus();
    form.text2()->setText(text);
    // Moving focus away queues the check. The short wait lets it run before the prompts are read.
    form.text1()->setFocus(); // leaving the box
    QTest::qWait(20);
    QCOMPARE(fx.prompts.messages(), warned ? QStringList{"Must be a numeric value."} : QStringList());
    if (warned) {
        QCOMPARE(fx.prompts.shown.last().caption, QString("Vellumdrop"));
        // After the warning, focus is put back on the N box.
        QCOMPARE(QApplication::focusWidget(), form.text2());
    }
    // The setting is stored exactly as typed, whether or not the warning appeared.
    QCOMPARE(fx.settings.read("Text2", "?"), text); // stored as typed either way
}

void TestShrinkOptions::quickClickWaitsForTheCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("not a number: the click is dropped") << "abc" << QStringList{"Must be a numeric value."};
    QTest::newRow("a number: the click is taken") << "2" << QStringList{"Done."};
}

// A touchpad tap delivers a button's press and release together, before the
// check that leaving the N box queued has run: the check still comes first.
void TestShrinkOptions::quickClickWaitsForTheCheck()
{
    QFETCH(QString, text);
    QFETCH(QStringList, messages);
    QTemporaryDir work;
    const QString image = work.filePath("photo.png");
    QVERIFY(fixtures::writeImage(image, {40, 30}));
    FormFixture fx(m_programFolder.path());
    Form1 &form = fx.start();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.imageList().AddListItem(image);
    form.text1()->setText(work.filePath("out/"));
    QVERIFY(QDir().mkpath(work.filePath("out")));
    form.setOptionSelected(4, true);
    form.text2()->setFocus();
    QCOMPARE(QApplication::focusWidget(), form.text2());
    form.text2()->setText(text);

    // Press and release are sent back to back with no event processing in between, as a touchpad
    // tap would deliver them.
    QTest::mousePress(form.pushButton(2), Qt::LeftButton);
    QTest::mouseRelease(form.pushButton(2), Qt::LeftButton);
    QTest::qWait(20);

    QCOMPARE(fx.prompts.messages(), messages);
    // A run, and an output file, happen only when the check passed and the run reported "Done.".
    // Otherwise focus stays on the N box.
    QCOMPARE(form.lastRun().ran, messages.last() == "Done.");
    QCOMPARE(QFileInfo::exists(work.filePath("out/photo.png")), messages.last() == "Done.");
    if (!form.lastRun().ran)
        QCOMPARE(QApplication::focusWidget(), form.text2());
}

void TestShrinkOptions::outputFolderPick()
{
    FormFixture fx(m_programFolder.path());
    Form1 &form = fx.start();
    const QString before = form.text1()->text();

    // No folder answer is queued, so the picker is cancelled. The text box and LastFolderDot stay
    // unchanged, and the first pick starts from an empty folder.
    QTest::mouseClick(form.pushButton(7), Qt::LeftButton); // cancelled
    QCOMPARE(form.text1()->text(), before);
    QCOMPARE(fx.settings.read("LastFolderDot", "none"), QString("none"));
    QCOMPARE(fx.prompts.shown.last().caption, QString("Please select folder:"));
    QCOMPARE(fx.prompts.shown.last().text, QString(""));

    // The picked folder is shown and stored in Text1 with a trailing slash, while LastFolderDot
    // keeps it without one.
    fx.prompts.folderAnswers << "/srv/small";
    QTest::mouseClick(form.pushButton(7), Qt::LeftButton);
    QCOMPARE(form.text1()->text(), QString("/srv/small/"));
    QCOMPARE(fx.settings.read("LastFolderDot", "?"), QString("/srv/small"));
    QCOMPARE(fx.settings.read("Text1", "?"), QString("/srv/small/"));

    // After a restart the picker opens on the folder picked last.
    FormFixture again(m_programFolder.path());
    Form1 &second = again.start();
    QCOMPARE(second.text1()->text(), QString("/srv/small/"));
    again.prompts.folderAnswers << "/";
    QTest::mouseClick(second.pushButton(7), Qt::LeftButton);
    QCOMPARE(again.prompts.shown.last().text, QString("/srv/small"));
    QCOMPARE(second.text1()->text(), QString("/"));
    QVERIFY(again.prompts.messages().isEmpty());
}

VELLUMDROP_TEST_MAIN(TestShrinkOptions)
#include "tst_shrinkoptions.moc"
