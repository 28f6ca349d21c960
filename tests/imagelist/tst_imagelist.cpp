// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qtprompts.h"
#include "app/windowpointer.h"
#include "common/errorreport.h"
#include "formfixture.h"
#include "imagelist/adddialog.h"
#include "imagelist/imagelist.h"
#include "testenv.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QTreeView>

// Each private slot runs as one Qt test case, and Qt calls init() before every one of them.
class TestImageList : public QObject
{
    Q_OBJECT
private slots:
    // Stored settings are cleared before each case so that one case's saved values cannot change
    // the outcome of the next.
    void init() { clearSettings(); }
    void isListedComparesWholeTextsExactly();
    void removalFollowsSelectionAndBusyPointer();
    void dialogAddsInReturnedOrder_data();
    void dialogAddsInReturnedOrder();
    void dialogRequestAndCancel();
    void dialogPatternsMatchAnyCase_data();
    void dialogPatternsMatchAnyCase();
    void tooManyFilesAddsNothing();
};

void TestImageList::isListedComparesWholeTextsExactly()
{
    // IsListed must treat the list as plain strings: there is no case folding, no trimming and no
    // collapsing of doubled slashes.
    ImageList list;
    list.AddListItem("/pics/a.jpg");
    list.AddListItem("/pics/a.jpg");
    // Adding the same text twice keeps both entries, so the count is 2 rather than 1.
    QCOMPARE(list.ItemCount(), 2);
    QVERIFY(list.IsListed("/pics/a.jpg"));
    QVERIFY(!list.IsListed("/pics/A.JPG"));
    QVERIFY(!list.IsListed("/pics/a.jpg "));
    QVERIFY(!list.IsListed("/pics//a.jpg"));
    // Positions are 1-based, so ItemText(2) is the second of the two identical entries.
    QCOMPARE(list.ItemText(2), QString("/pics/a.jpg"));
}

// RemoveSelectedItem and ClearList act only when something applies and the pointer is not the
// hourglass.
void TestImageList::removalFollowsSelectionAndBusyPointer()
{
    ImageList list;
    WindowPointer pointer;
    // Both calls on an empty list must return without error and change nothing.
    list.RemoveSelectedItem(pointer); // empty list: nothing happens
    list.ClearList(pointer);
    for (const char *path : {"/a.jpg", "/b.jpg", "/c.jpg"})
        list.AddListItem(path);

    list.RemoveSelectedItem(pointer); // nothing selected
    QCOMPARE(list.ItemCount(), 3);

    // selectPosition is 1-based, so this selects "/b.jpg".
    list.selectPosition(2);
    pointer.set(WindowPointer::Kind::Hourglass);
    // With the hourglass showing, neither the removal nor the clearing below takes effect, and the
    // count stays at 3.
    list.RemoveSelectedItem(pointer);
    list.ClearList(pointer);
    QCOMPARE(list.ItemCount(), 3);

    pointer.set(WindowPointer::Kind::Default);
    // Once the pointer is back to default, the selected second item is the one removed.
    list.RemoveSelectedItem(pointer);
    QCOMPARE(list.texts(), QStringList({"/a.jpg", "/c.jpg"}));
    list.ClearList(pointer);
    QCOMPARE(list.ItemCount(), 0);
}

void TestImageList::dialogAddsInReturnedOrder_data()
{
    // Each row pairs the paths the dialog hands back with the texts that must appear in the list.
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("listed");
    // The paths are listed exactly as returned: a doubled slash is kept, and a file that does not
    // exist is still added.
    QTest::newRow("one path kept as returned") << QStringList{"/pics//odd.jpg"} << QStringList{"/pics//odd.jpg"};
    QTest::newRow("two in a folder") << QStringList{"/pics/a.jpg", "/pics/b.jpg"}
                                     << QStringList{"/pics/a.jpg", "/pics/b.jpg"};
    QTest::newRow("two in the root") << QStringList{"/a.jpg", "/b.jpg"} << QStringList{"/a.jpg", "/b.jpg"};
    QTest::newRow("missing file is still listed")
        << QStringList{"/nowhere/typed.png"} << QStringList{"/nowhere/typed.png"};
}

void TestImageList::dialogAddsInReturnedOrder()
{
    QFETCH(QStringList, picked);
    QFETCH(QStringList, listed);
    ImageList list;
    ScriptedPrompts prompts;
    // Errors are reported through prompts as if from the PushButton1_Click procedure, so any
    // report would show up in prompts.messages().
    StepTrap trap = reportingTrap(prompts, Form1::procedure("PushButton1_Click"));
    // The picked paths are queued twice so that each of the two dialog calls below has an answer.
    prompts.fileAnswers << picked << picked;
    addImageFilesByDialog(list, prompts, "Vellumdrop", trap);
    addImageFilesByDialog(list, prompts, "Vellumdrop", trap);
    // The second call adds the same paths again instead of skipping those already listed, so the
    // expected list is doubled.
    QCOMPARE(list.texts(), listed + listed); // picking again lists again
    QVERIFY(prompts.messages().isEmpty());
}

void TestImageList::dialogRequestAndCancel()
{
    ImageList list;
    ScriptedPrompts prompts;
    StepTrap trap = reportingTrap(prompts, Form1::procedure("PushButton1_Click"));
    // No answer is queued, so the dialog comes back empty: nothing is added and nothing is
    // reported, but the request is still recorded once.
    addImageFilesByDialog(list, prompts, "Vellumdrop", trap);
    QCOMPARE(list.ItemCount(), 0);
    QVERIFY(prompts.messages().isEmpty());
    QCOMPARE(prompts.fileRequests.size(), 1);
    const OpenFilesRequest &request = prompts.fileRequests.first();
    QCOMPARE(request.title, QString("Add File(s) - Hold Ctrl or Shift to select multiple files"));
    // The filter is laid out as description, a bar, the semicolon-separated patterns, and a
    // closing bar.
    QCOMPARE(request.filter,
             QString("All Pictures (*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.webp;*.heic;*.heif;*.avif;*.tif;*.tiff;*.jxl)"
                     "|*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.webp;*.heic;*.heif;*.avif;*.tif;*.tiff;*.jxl|"));
    // The flags and the size limit are compared as the exact values passed with the request.
    QCOMPARE(request.flags, 0x280201);
    QCOMPARE(request.maxFileSize, 30000);
    // The request carries no preset file name.
    QCOMPARE(request.fileName, QString());
}

void TestImageList::dialogPatternsMatchAnyCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shown");
    // The names mix letter cases on purpose, and "jpg.TXT" shows that only the extension decides,
    // not a picture word elsewhere in the name.
    QTest::newRow("camera upper case") << "IMG_0001.JPG" << true;
    QTest::newRow("mixed case") << "photo.Heic" << true;
    QTest::newRow("scan upper case") << "scan.TIFF" << true;
    QTest::newRow("lower case") << "holiday.jpeg" << true;
    QTest::newRow("not a picture") << "notes.txt" << false;
    QTest::newRow("picture name, other extension") << "jpg.TXT" << false;
}

// The dialog the program shows: its filter entry reads with the patterns in
// lower case, while the patterns it matches with take any letter case.
void TestImageList::dialogPatternsMatchAnyCase()
{
    QFETCH(QString, name);
    QFETCH(bool, shown);
    ImageList list;
    ScriptedPrompts prompts;
    StepTrap trap = reportingTrap(prompts, Form1::procedure("PushButton1_Click"));
    addImageFilesByDialog(list, prompts, "Vellumdrop", trap);
    QCOMPARE(prompts.fileRequests.size(), 1);
    // The non-native dialog is used so that its Qt child widgets (the "fileTypeCombo" box and the
    // QFileSystemModel) exist for findChild to locate.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // prepareOpenFilesDialog applies the recorded request to a real dialog, so the filter is
    // checked as the dialog would actually use it.
    prepareOpenFilesDialog(dialog, prompts.fileRequests.first());

    auto *entry = dialog.findChild<QComboBox *>("fileTypeCombo");
    QVERIFY(entry);
    // A single entry is expected, showing only the part of the request's filter text before the
    // first bar.
    QCOMPARE(entry->count(), 1);
    QCOMPARE(entry->currentText(),
             QString("All Pictures (*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.webp;*.heic;*.heif;*.avif;*.tif;*.tiff;*.jxl)"));
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    const QStringList patterns = model->nameFilters();
    // The model holds one pattern per extension in the filter: twelve in all.
    QCOMPARE(patterns.size(), 12);
    bool matched = false;
    for (const QString &pattern : patterns) {
        // wildcardToRegularExpression produces a fully anchored, case-sensitive expression. An
        // upper-case name can therefore match only if the model's patterns themselves cover that
        // letter case.
        const QRegularExpression glob(QRegularExpression::wildcardToRegularExpression(pattern));
        QVERIFY2(glob.isValid(), qPrintable(pattern));
        // A name counts as shown as soon as any single pattern matches it.
        matched = matched || glob.match(name).hasMatch();
    }
    QCOMPARE(matched, shown);
}

void TestImageList::tooManyFilesAddsNothing()
{
    ImageList list;
    ScriptedPrompts prompts;
    StepTrap trap = reportingTrap(prompts, Form1::procedure("PushButton1_Click"));
    QStringList many;
    // The numbers are zero-padded to five digits: i = 42 gives "/pictures/holiday/IMG_00042.JPG".
    for (int i = 0; i < 3000; ++i)
        many << QString("/pictures/holiday/IMG_%1.JPG").arg(i, 5, 10, QChar('0'));
    prompts.fileAnswers << many;
    addImageFilesByDialog(list, prompts, "Vellumdrop", trap);
    // An answer this large is refused as a whole: none of the 3000 paths are added, not even a
    // first part of them.
    QCOMPARE(list.ItemCount(), 0);
    // The message uses "\r\r" between its two sentences, exactly as shown.
    QCOMPARE(prompts.messages(),
             QStringList{"You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button."});
    // The caption of the box is the program name that was passed to addImageFilesByDialog.
    QCOMPARE(prompts.shown.last().caption, QString("Vellumdrop"));
    QCOMPARE(prompts.shown.last().icon, Prompts::Icon::None);
}

VELLUMDROP_TEST_MAIN(TestImageList)
#include "tst_imagelist.moc"
