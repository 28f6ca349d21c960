// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pointerfeedback.h"
#include "app/pointerfiles.h"
#include "app/progressbar.h"
#include "formfixture.h"
#include "testenv.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeView>

using Kind = WindowPointer::Kind;
// Registers Kind so it can be used as a QTest data column.
Q_DECLARE_METATYPE(WindowPointer::Kind)

namespace {

/// Moves the pointer over the window as the platform would: the window
/// finds the control under the pointer and delivers the move to it.
void movePointerTo(Form1 &form, QWidget *control, QPoint inControl)
{
    // The move is sent to the window at the point mapped into form coordinates, so Qt finds the
    // widget under that point, as it does for a real pointer, instead of handing the event
    // straight to control.
    QTest::mouseMove(form.windowHandle(), control->mapTo(&form, inControl));
}

// Turns a row name into the widget that gets the moves. The list and its header draw in their
// viewports, so those are returned; other names go through findChild, which gives null for an
// unknown name, caught by the caller's QVERIFY.
QWidget *control(Form1 &form, const QString &name)
{
    if (name == QLatin1String("Form1"))
        return &form;
    if (name == QLatin1String("header"))
        return form.listView()->header()->viewport();
    if (name == QLatin1String("ListView1"))
        return form.listView()->viewport();
    return form.findChild<QWidget *>(name);
}

} // namespace

class TestPointerFeedback : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSettings(); }
    void hoverRules_data();
    void hoverRules();
    void handFileAbsentLooksLikeDefault();
    void buttonInsideFrameKeepsTheHand();

private:
    QTemporaryDir m_emptyProgramFolder;
};

// Each of the seven push buttons must show the Custom pointer at its centre. The background, frame
// border and empty area, options near their left edge, both text boxes, the list, its header and
// the progress bar must show Default. Button rows take their names from the captions at index
// number - 1.
void TestPointerFeedback::hoverRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("at"); // a null point means the middle
    QTest::addColumn<Kind>("shown");
    const std::array<QString, 7> buttons = {"Add Image File(s)",
                                            "Start Shrinking",
                                            "Add All File(s) In Folder",
                                            "Clear List",
                                            "Load Sample/Example Files",
                                            "Help",
                                            "..."};
    for (int number = 1; number <= 7; ++number)
        QTest::addRow("%s", qPrintable(buttons[number - 1]))
            << QString("PushButton%1").arg(number) << QPoint() << Kind::Custom;
    QTest::newRow("background") << "Form1" << QPoint(3, 3) << Kind::Default;
    QTest::newRow("Frame1 border") << "Frame1" << QPoint(4, 50) << Kind::Default;
    QTest::newRow("Frame3 empty area") << "Frame3" << QPoint(420, 60) << Kind::Default;
    for (int number = 1; number <= 4; ++number)
        QTest::addRow("Option%d", number) << QString("Option%1").arg(number) << QPoint(30, 8) << Kind::Default;
    QTest::newRow("Text1") << "Text1" << QPoint() << Kind::Default;
    QTest::newRow("Text2") << "Text2" << QPoint() << Kind::Default;
    QTest::newRow("list") << "ListView1" << QPoint() << Kind::Default;
    QTest::newRow("list header") << "header" << QPoint(40, 8) << Kind::Default;
    QTest::newRow("progress bar") << "ProgressBar1" << QPoint() << Kind::Default;
}

// From each pointer setting onto the control: the control's choice shows,
// except that the hourglass always stays.
void TestPointerFeedback::hoverRules()
{
    QFETCH(QString, name);
    QFETCH(QPoint, at);
    QFETCH(Kind, shown);
    FormFixture fx; // the built program's folder, with "HAND-M.CUR"
    Form1 &form = fx.start();
    QWidget *target = control(form, name);
    QVERIFY(target);
    if (at.isNull())
        at = target->rect().center();
    QVERIFY2(target->rect().contains(at), "the point lies on the control");
    // The control must be what lies at that point (nothing for the form's own background), so the
    // move reaches the intended control and not a widget lying over it.
    QCOMPARE(form.childAt(target->mapTo(&form, at)), name == "Form1" ? nullptr : target);

    // Before each starting kind the pointer is moved away and then set, so every move onto the
    // target is a fresh entry. A Hourglass start must survive; the other starts are replaced by
    // the control's choice.
    for (Kind before : {Kind::Default, Kind::Custom, Kind::Hourglass}) {
        movePointerTo(form, &form, QPoint(2, 2)); // start somewhere else each time
        form.pointer().set(before);
        movePointerTo(form, target, at);
        QCOMPARE(form.pointer().kind(), before == Kind::Hourglass ? Kind::Hourglass : shown);
    }

    form.pointer().set(Kind::Default);
    movePointerTo(form, &form, QPoint(2, 2));
    movePointerTo(form, target, at);
    // Starting from Default, the cursor actually set on the widget is checked. For the hand it
    // must be a bitmap cursor with the file's image and hot spot (5, 0). Line edits are skipped,
    // since they show their own text cursor.
    const QCursor seen = target->cursor();
    if (shown == Kind::Custom) {
        const QCursor hand = loadPointerFile(QStringLiteral(VELLUMDROP_BIN_DIR "/HAND-M.CUR"));
        QCOMPARE(seen.shape(), Qt::BitmapCursor);
        QCOMPARE(seen.pixmap().toImage(), hand.pixmap().toImage());
        QCOMPARE(seen.hotSpot(), QPoint(5, 0));
    } else if (!qobject_cast<QLineEdit *>(target)) {
        QCOMPARE(seen.shape(), Qt::ArrowCursor);
    }
}

void TestPointerFeedback::handFileAbsentLooksLikeDefault()
{
    // With no hand file in the program folder, the kind still becomes Custom but the button shows
    // the plain arrow, and no prompt reports the missing file.
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    movePointerTo(form, form.pushButton(2), QPoint(20, 10));
    QCOMPARE(form.pointer().kind(), Kind::Custom);
    QCOMPARE(form.pushButton(2)->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(fx.prompts.shown.isEmpty());
}

// Moves that a button leaves unhandled travel on to its frame and the
// window; they must not take the hand away.
void TestPointerFeedback::buttonInsideFrameKeepsTheHand()
{
    // Uses the built program's folder, where the hand file is present.
    FormFixture fx;
    Form1 &form = fx.start();
    QPushButton *browse = form.pushButton(7);
    // Moves from Text1 onto PushButton7 and then within it, so the moves the button passes on to
    // its frame and the window are exercised.
    movePointerTo(form, form.text1(), QPoint(5, 5));
    movePointerTo(form, browse, QPoint(5, 5));
    movePointerTo(form, browse, QPoint(9, 9));
    QCOMPARE(form.pointer().kind(), Kind::Custom);
    movePointerTo(form, form.pushButton(2), QPoint(5, 5)); // straight on to another button
    QCOMPARE(form.pointer().kind(), Kind::Custom);
    movePointerTo(form, form.progressBar(), QPoint(5, 5));
    // Leaving the buttons for the progress bar brings back Default.
    QCOMPARE(form.pointer().kind(), Kind::Default);
}

VELLUMDROP_TEST_MAIN(TestPointerFeedback)
#include "tst_pointerfeedback.moc"
