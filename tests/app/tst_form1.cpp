// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/help.h"
#include "app/progressbar.h"
#include "app/qtprompts.h"
#include "app/startup.h"
#include "formfixture.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

// Qt Test cases for the main window. Each slot builds its own FormFixture with a settings store
// and a prompt recorder. Most of them start the form and check what it shows or writes.
class TestForm1 : public QObject
{
    Q_OBJECT
private slots:
    // init runs before every test function and every data row, so each case starts with no stored
    // settings; without it a value written by one case, such as Option3 "True", would be read back
    // at the next start.
    void init() { clearSettings(); }
    void firstStartRestoresDefaultsAndWritesThemBack();
    void storedOptions_data();
    void storedOptions();
    void unreadableSettingsAreReportedAndSurvived();
    void controlsSitWhereTheTableSays_data();
    void controlsSitWhereTheTableSays();
    void windowProperties();
    void applicationTitle_data();
    void applicationTitle();
    void optionClickWritesAllFour();
    void typingWritesEveryKeystroke();
    void removalByDoubleClickDeleteAndClear();
    void helpMessage();
    void boxesAsTheyShow();
    void closingEndsTheProgram();

private:
    // Handed to FormFixture as the program's folder and never filled, so files the form looks for
    // beside itself, such as the hand cursor file, are absent in every case that uses it.
    QTemporaryDir m_emptyProgramFolder;
};

// With an empty store, start falls back to built-in values: Text1 is the test home's Desktop with
// a trailing slash, Text2 is "8" and Option1 is selected. Those values are also written back as
// text, with booleans as "True"/"False", and no prompt is raised.
void TestForm1::firstStartRestoresDefaultsAndWritesThemBack()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    const QString desktop = testRoot() + "/home/Desktop/";
    QCOMPARE(form.text1()->text(), desktop);
    QCOMPARE(form.text2()->text(), QString("8"));
    QCOMPARE(form.optionStates(), (std::array<bool, 4>{true, false, false, false}));
    QCOMPARE(fx.settings.read("Text1", "?"), desktop);
    QCOMPARE(fx.settings.read("Text2", "?"), QString("8"));
    QCOMPARE(fx.settings.read("Option1", "?"), QString("True"));
    QCOMPARE(fx.settings.read("Option4", "?"), QString("False"));
    QVERIFY(fx.prompts.shown.isEmpty());
    QCOMPARE(form.windowTitle(), QString("Vellumdrop Software"));
    QCOMPARE(form.appTitle(), QString("Vellumdrop"));
    QCOMPARE(form.imageList().model()->headerData(0, Qt::Horizontal).toString(), QString("Image File(s)"));
    QCOMPARE(form.listView()->columnWidth(0), 467);
    // The program folder is empty, so the pointer has no custom cursor loaded.
    QVERIFY(!form.pointer().hasCustomCursor()); // no HAND-M.CUR beside this program
    QCOMPARE(form.progressBar()->caption(), QString("Progress Bar"));
    QCOMPARE(form.palette().color(QPalette::Window), QColor(Qt::white));
}

// Each row gives the four stored values, Option1 first, and which radio buttons must end up
// checked. Reading accepts "True"/"False" in either case as well as "0" and "-1".
void TestForm1::storedOptions_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QList<bool>>("selected");
    QTest::newRow("only Option3") << QStringList{"False", "False", "True", "False"}
                                  << QList<bool>{false, false, true, false};
    // When all four are false no button stays checked, not even Option1, which is checked when
    // nothing is stored.
    QTest::newRow("all False") << QStringList{"False", "False", "False", "False"}
                               << QList<bool>{false, false, false, false};
    // "-1" reads as true and "0" as false, so only Option4 ends up selected.
    QTest::newRow("numbers") << QStringList{"0", "0", "0", "-1"} << QList<bool>{false, false, false, true};
    QTest::newRow("lower case") << QStringList{"false", "true", "false", "false"}
                                << QList<bool>{false, true, false, false};
}

// All values are written before start because the form reads the store only while starting. A
// stored empty Text2 stays empty rather than falling back to "8", and no row raises a prompt.
void TestForm1::storedOptions()
{
    QFETCH(QStringList, stored);
    QFETCH(QList<bool>, selected);
    FormFixture fx(m_emptyProgramFolder.path());
    // i runs 0..3 for the keys Option1..Option4, so every row's list needs four entries.
    for (int i = 0; i < 4; ++i)
        fx.settings.write(QString("Option%1").arg(i + 1), stored[i]);
    fx.settings.write("Text1", "/srv/out/");
    fx.settings.write("Text2", "");
    Form1 &form = fx.start();
    const std::array<bool, 4> states = form.optionStates();
    // optionStates returns a std::array; it is copied into a QList to compare with the data
    // column.
    QCOMPARE(QList<bool>(states.begin(), states.end()), selected);
    QCOMPARE(form.text1()->text(), QString("/srv/out/"));
    QCOMPARE(form.text2()->text(), QString(""));
    QVERIFY(fx.prompts.shown.isEmpty());
}

// Values that cannot be read as booleans ("maybe" and an empty string) each raise one error prompt
// during start, in the order the keys are read, and loading carries on after each.
void TestForm1::unreadableSettingsAreReportedAndSurvived()
{
    FormFixture fx(m_emptyProgramFolder.path());
    fx.settings.write("Option1", "maybe");
    fx.settings.write("Option3", "");
    Form1 &form = fx.start();
    const QStringList texts = fx.prompts.messages();
    // Exactly two messages: the other two options and the texts are read without error.
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].startsWith("Type mismatch\r\nin Quenfold2021/08/31.Form1.Form_Load at line 136\r\r"));
    QVERIFY(texts[1].startsWith("Type mismatch\r\nin Quenfold2021/08/31.Form1.Form_Load at line 140\r\r"));
    // The failed steps are simply missing: Option1 keeps its design-time selection.
    QCOMPARE(form.optionStates(), (std::array<bool, 4>{true, false, false, false}));
    // Text2 still gets "8" because nothing was stored for it, which shows the steps after the
    // failed reads still ran.
    QCOMPARE(form.text2()->text(), QString("8"));
}

// Each row gives an object name, the geometry in twips, the caption and the font size. x() and y()
// are measured from the parent widget, so controls placed inside a frame give offsets within that
// frame.
void TestForm1::controlsSitWhereTheTableSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<qreal>("pointSize");
    QTest::newRow("Help") << "PushButton6" << QRect(120, 120, 7800, 405) << "Help" << 11.25;
    QTest::newRow("list") << "ListView1" << QRect(120, 630, 7800, 2535) << "" << 9.0;
    QTest::newRow("add files") << "PushButton1" << QRect(120, 3250, 3840, 405) << "Add Image File(s)" << 11.25;
    QTest::newRow("add folder") << "PushButton3" << QRect(4080, 3250, 3840, 405) << "Add All File(s) In Folder"
                                << 11.25;
    QTest::newRow("clear") << "PushButton4" << QRect(120, 3760, 3840, 405) << "Clear List" << 11.25;
    QTest::newRow("samples") << "PushButton5" << QRect(4080, 3760, 3840, 405) << "Load Sample/Example Files" << 11.25;
    QTest::newRow("Frame3") << "Frame3" << QRect(120, 4230, 7800, 1815) << "Resize Options" << 9.0;
    QTest::newRow("Option1") << "Option1" << QRect(240, 300, 3840, 255) << "Reduce to 1/2 the size" << 9.0;
    QTest::newRow("Option2") << "Option2" << QRect(240, 650, 3975, 255) << "Reduce to 1/3 the size" << 9.0;
    QTest::newRow("Option3") << "Option3" << QRect(240, 960, 3975, 255) << "Reduce to 1/4 the size" << 9.0;
    QTest::newRow("Option4") << "Option4" << QRect(240, 1320, 3735, 255) << "Reduce to 1/          the size" << 9.0;
    QTest::newRow("Text2") << "Text2" << QRect(1560, 1282, 375, 330) << "" << 9.0;
    QTest::newRow("Frame1") << "Frame1" << QRect(120, 6120, 7800, 825) << "Save Image(s) To This Folder" << 9.0;
    QTest::newRow("Text1") << "Text1" << QRect(240, 300, 6660, 345) << "" << 9.0;
    QTest::newRow("folder button") << "PushButton7" << QRect(6960, 300, 600, 345) << "..." << 9.0;
    QTest::newRow("start") << "PushButton2" << QRect(120, 7065, 7800, 405) << "Start Shrinking" << 11.25;
    QTest::newRow("bar") << "ProgressBar1" << QRect(120, 7590, 7800, 405) << "" << 9.0;
}

// start is never called: the control is looked up on fx.form as constructed, so this checks layout
// and fonts as built.
void TestForm1::controlsSitWhereTheTableSays()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(qreal, pointSize);
    FormFixture fx(m_emptyProgramFolder.path());
    QWidget *widget = fx.form->findChild<QWidget *>(name);
    QVERIFY(widget);
    // A pixel value times 15 must lie within 7 twips of the table. For example, Help's height of
    // 405 twips matches 27 px exactly, while 26 px gives 390, which is 15 off and fails.
    auto close = [](int actual, int twipValue) { return qAbs(actual * 15 - twipValue) <= 7; };
    // The N box may move right to cover the blanks of its option's caption.
    const bool xMayMove = name == "Text2" && widget->x() * 15 >= twips.x() && widget->x() * 15 <= twips.x() + 300;
    // On failure the message names the control and its actual pixel geometry.
    QVERIFY2((xMayMove || close(widget->x(), twips.x())) && close(widget->y(), twips.y())
                 && close(widget->width(), twips.width()) && close(widget->height(), twips.height()),
             qPrintable(QString("%1 at %2,%3 %4x%5")
                            .arg(name)
                            .arg(widget->x())
                            .arg(widget->y())
                            .arg(widget->width())
                            .arg(widget->height())));
    // Every listed control is bold Arial; push buttons use 11.25 points and the rest use 9.
    QCOMPARE(widget->font().family(), QString("Arial"));
    QVERIFY(widget->font().bold());
    QCOMPARE(widget->font().pointSizeF(), pointSize);
    // Captions are compared only for buttons (push and radio) and group boxes; the "" in the rows
    // for line edits, the list and the progress bar is never checked.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), caption);
    if (auto *frame = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(frame->title(), caption);
}

// Checks a fixed-size window that can be minimised but not maximised, the list's hint text, and
// the Tab order.
void TestForm1::windowProperties()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    QCOMPARE(form.size(), QSize(536, 541));
    // Equal minimum and maximum sizes stop the user from resizing the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form.listView()->toolTip().startsWith("Drag and drop files here. Double-click item to remove it."));
    // Over an item too the list's own hint shows: items carry no tooltip of their own.
    form.imageList().AddListItem("/pictures/a.jpg");
    // List positions are 1-based, so position 1 is the item just added, which the model holds as
    // item(0).
    form.imageList().setItemText(1, "/pictures/b.jpg");
    QCOMPARE(form.imageList().model()->item(0)->toolTip(), QString());
    // The Text2 box lies over Option4's rectangle.
    QVERIFY(form.text2()->geometry().intersects(form.option(4)->geometry()));

    const QStringList expected = {"ListView1", "PushButton1", "PushButton3", "PushButton2", "Option1",
                                  "Option2",   "PushButton4", "PushButton5", "Text1",       "PushButton7",
                                  "Option3",   "Option4",     "Text2",       "PushButton6"};
    // The walk follows the focus chain from the list. It keeps each widget that takes Tab focus
    // and has an object name, and skips the list's own children (header, viewport) and names
    // already taken, until it has as many names as expected.
    QWidget *widget = form.listView();
    QStringList order{widget->objectName()};
    while (order.size() < expected.size()) {
        widget = widget->nextInFocusChain();
        if (widget->focusPolicy() & Qt::TabFocus && !widget->objectName().isEmpty()
            && widget->parentWidget() != form.listView() && !order.contains(widget->objectName()))
            order << widget->objectName();
    }
    QCOMPARE(order, expected);
}

// Rows show that applicationTitle drops the last word even from a three-word name, and from a long
// name drops words until a shorter one remains (ten words become seven).
void TestForm1::applicationTitle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("product") << "Vellumdrop Software"
                             << "Vellumdrop";
    QTest::newRow("short still loses a word") << "A B C"
                                              << "A B";
    QTest::newRow("long loses words until short")
        << "Vellumdrop Software for the Very Patient Photographers of Tomorrow"
        << "Vellumdrop Software for the Very Patient";
}

void TestForm1::applicationTitle()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    // The leading :: calls the free function rather than this class's slot of the same name.
    QCOMPARE(::applicationTitle(name), title);
}

// One click writes all four keys: "True" for the clicked option and "False" for the others. The
// second click shows Option3 being rewritten to "False".
void TestForm1::optionClickWritesAllFour()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    QTest::mouseClick(form.option(3), Qt::LeftButton);
    QCOMPARE(fx.settings.read("Option1", "?"), QString("False"));
    QCOMPARE(fx.settings.read("Option2", "?"), QString("False"));
    QCOMPARE(fx.settings.read("Option3", "?"), QString("True"));
    QCOMPARE(fx.settings.read("Option4", "?"), QString("False"));
    QTest::mouseClick(form.option(2), Qt::LeftButton);
    QCOMPARE(fx.settings.read("Option2", "?"), QString("True"));
    QCOMPARE(fx.settings.read("Option3", "?"), QString("False"));
}

// Each keystroke updates the store at once, not only on leaving the field; clear() alone also
// stores an empty string.
void TestForm1::typingWritesEveryKeystroke()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    form.text2()->clear();
    QCOMPARE(fx.settings.read("Text2", "?"), QString(""));
    QTest::keyClick(form.text2(), Qt::Key_1);
    QCOMPARE(fx.settings.read("Text2", "?"), QString("1"));
    QTest::keyClick(form.text2(), Qt::Key_2);
    QCOMPARE(fx.settings.read("Text2", "?"), QString("12"));

    form.text1()->clear();
    QTest::keyClicks(form.text1(), "/tmp/small");
    // Text1 is stored as typed; no trailing slash is added when it is written.
    QCOMPARE(fx.settings.read("Text1", "?"), QString("/tmp/small")); // kept without a trailing "/"
}

void TestForm1::removalByDoubleClickDeleteAndClear()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    ImageList &list = form.imageList();
    QWidget *viewport = form.listView()->viewport();

    // On an empty list a double click and Delete do nothing, and the count stays 0.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 60));
    QTest::keyClick(form.listView(), Qt::Key_Delete);
    QCOMPARE(list.ItemCount(), 0);

    for (const char *path : {"/a.jpg", "/b.jpg", "/c.jpg", "/d.jpg"})
        list.AddListItem(path);
    // Position 1 is "/a.jpg", the item the double click below removes.
    list.selectPosition(1);
    // A double-click on the empty space below the items removes the selected
    // item: its first click keeps the selection, and so does a single click,
    // after which Delete removes the item.
    const QPoint below(20, viewport->height() - 5);
    // Makes sure the point lies below the last item; a click on an item would change the
    // selection.
    QVERIFY(!form.listView()->indexAt(below).isValid());
    QTest::mousePress(viewport, Qt::LeftButton, {}, below);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    QCOMPARE(list.selectedPosition(), 1);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    QCOMPARE(list.texts(), QStringList({"/b.jpg", "/c.jpg", "/d.jpg"}));
    // After the removal the list is b, c, d, so position 3 is "/d.jpg".
    list.selectPosition(3);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
    QCOMPARE(list.selectedPosition(), 3);
    QTest::keyClick(form.listView(), Qt::Key_Delete);
    QCOMPARE(list.texts(), QStringList({"/b.jpg", "/c.jpg"}));
    list.AddListItem("/d.jpg");
    list.selectPosition(2);
    // Delete with Shift held still removes: in b, c, d, position 2 is "/c.jpg".
    QTest::keyClick(form.listView(), Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(list.texts(), QStringList({"/b.jpg", "/d.jpg"}));

    // While the pointer shows the hourglass, both Delete and Clear List (pushButton(4)) are
    // ignored and both items stay. Once it is back to Default, Clear empties the list but keeps
    // the header caption.
    form.pointer().set(WindowPointer::Kind::Hourglass);
    QTest::keyClick(form.listView(), Qt::Key_Delete);
    QTest::mouseClick(form.pushButton(4), Qt::LeftButton);
    QCOMPARE(list.ItemCount(), 2);
    form.pointer().set(WindowPointer::Kind::Default);
    QTest::mouseClick(form.pushButton(4), Qt::LeftButton);
    QCOMPARE(list.ItemCount(), 0);
    QCOMPARE(form.imageList().model()->headerData(0, Qt::Horizontal).toString(), QString("Image File(s)"));
    QVERIFY(fx.prompts.shown.isEmpty());
}

void TestForm1::helpMessage()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    // The settings file text is taken before the clicks to show that showing help writes nothing.
    const QString before = settingsFileText();
    QTest::mouseClick(form.pushButton(6), Qt::LeftButton);
    QTest::mouseClick(form.pushButton(6), Qt::LeftButton);
    // Each click gives its own prompt, so two clicks record two.
    QCOMPARE(fx.prompts.shown.size(), 2);
    QCOMPARE(fx.prompts.shown[0].caption, QString("Vellumdrop"));
    QCOMPARE(fx.prompts.shown[0].icon, Prompts::Icon::None);
    QCOMPARE(
        fx.prompts.shown[0].text,
        QString("This software currently supports the following image formats: jpg, bmp, gif, png, webp, heic, avif, "
                "tif, jxl.\r\n\r\n"
                "If you need more formats added, please contact Team Marrowick at https://vellumdrop.org/contact"));
    QCOMPARE(settingsFileText(), before);
}

namespace {

// Shows a real box with show(), hands it to inspect once it is up, then closes it.
void whileBoxShown(const std::function<void()> &show, const std::function<void(QMessageBox *)> &inspect)
{
    // show() runs a modal box with its own event loop and does not return until the box closes. A
    // 20 ms timer polls for the active modal widget. When a visible QMessageBox is up it stops
    // polling, runs inspect, and closes the box with done(0) so show() returns.
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        seen = true;
        inspect(box);
        box->done(0);
    });
    poll.start(20);
    show();
    // seen stays false if show() returned without any box appearing.
    QVERIFY(seen);
}

} // namespace

// The Help box keeps the web address on one line; a box raised while the
// window is still being prepared (an error at start-up) stands in the middle
// of the screen, as every other box stands in the middle of the window.
void TestForm1::boxesAsTheyShow()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    QtPrompts prompts(&form);
    // section with index -1 takes the text after the last "\r\n", which is the line holding the
    // address.
    const QString addressLine = helpMessageText().section("\r\n", -1);
    QVERIFY(addressLine.endsWith("https://vellumdrop.org/contact"));
    whileBoxShown(
        [&] { prompts.message(form.appTitle(), helpMessageText(), Prompts::Icon::None, Prompts::Buttons::Ok); },
        [&](QMessageBox *box) {
            auto *label = box->findChild<QLabel *>("qt_msgbox_label");
            QVERIFY(label);
            // The room is the label's contents width less any positive indent. The address line's
            // drawn width must fit in it, otherwise the label would wrap that line.
            const int room = label->contentsRect().width() - std::max(0, label->indent());
            const int needed = label->fontMetrics().horizontalAdvance(addressLine);
            QVERIFY2(needed <= room, qPrintable(QString("%1 px for %2 px").arg(room).arg(needed)));
            // A box over a shown window covers the window's centre.
            QVERIFY(box->frameGeometry().contains(form.frameGeometry().center()));
        });

    // Never shown, this widget, sized like the form, acts as the parent of a window still being
    // prepared. A box raised for it must stand within 30 px (Manhattan distance) of the centre of
    // the screen's available area.
    QWidget loading; // a window not shown yet
    loading.resize(form.size());
    QtPrompts startUp(&loading);
    whileBoxShown(
        [&] {
            startUp.message("Application Error", "Something failed at start-up.", Prompts::Icon::Warning,
                            Prompts::Buttons::Ok);
        },
        [&](QMessageBox *box) {
            const QPoint offCentre = box->frameGeometry().center() - box->screen()->availableGeometry().center();
            QVERIFY2(offCentre.manhattanLength() <= 30,
                     qPrintable(QString("%1, %2 from the centre").arg(offCentre.x()).arg(offCentre.y())));
        });
}

void TestForm1::closingEndsTheProgram()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    form.close();
    // Closing the window calls the fixture's end-program hook exactly once.
    QCOMPARE(fx.endProgramCalls, 1);
}

VELLUMDROP_TEST_MAIN(TestForm1)
#include "tst_form1.moc"
