// SPDX-License-Identifier: GPL-3.0-or-later
#include "formfixture.h"
#include "foldertree.h"
#include "imagelist/addfolder.h"
#include "testenv.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Returns the text of the first prompt of kind "folder", which is the folder the picker opened on,
// or "(not shown)" when no picker was shown.
QString pickerStart(const ScriptedPrompts &prompts)
{
    for (const ScriptedPrompts::Shown &item : prompts.shown) {
        if (item.kind == "folder")
            return item.text;
    }
    return "(not shown)";
}

bool pickerShown(const ScriptedPrompts &prompts)
{
    return pickerStart(prompts) != "(not shown)";
}

} // namespace

class TestAddFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_permissionsBind = foldertree::permissionsBind(); }
    // Clearing the settings before each test keeps Extension and LastFolder from one test out of
    // the next.
    void init() { clearSettings(); }
    void cancelAtThePromptChangesNothing();
    void cancelAtThePickerKeepsTheTypedExtension();
    void firstRunOffersJpgAndRemembersTheFolder();
    void addsTheFilesOfTheTree_data();
    void addsTheFilesOfTheTree();
    void busyPointerForTheWholeScan();
    void unreadablePickedFolderAddsNothing();

private:
    // Pushing button 3 runs the whole add-folder command, prompts included.
    void click(FormFixture &fx) { fx.form->pushButton(3)->click(); }
    bool m_permissionsBind = false;
};

void TestAddFolder::cancelAtThePromptChangesNothing()
{
    FormFixture fx;
    fx.settings.write("Extension", "png");
    // An empty answer stands for cancelling the input prompt, so the stored extension stays "png"
    // and the picker never opens.
    fx.prompts.inputAnswers = {""};
    click(fx);
    QCOMPARE(fx.settings.read("Extension", "?"), QString("png"));
    QVERIFY(!pickerShown(fx.prompts));
    QCOMPARE(fx.form->imageList().ItemCount(), 0);
    QVERIFY(fx.prompts.messages().isEmpty());
}

void TestAddFolder::cancelAtThePickerKeepsTheTypedExtension()
{
    FormFixture fx;
    fx.settings.write("LastFolder", "/srv/photos");
    // No folder answer is scripted, so the picker is cancelled; the typed extension is still
    // saved, while LastFolder keeps its old value.
    fx.prompts.inputAnswers = {"gif"};
    click(fx);
    QCOMPARE(fx.settings.read("Extension", "?"), QString("gif"));
    QCOMPARE(pickerStart(fx.prompts), QString("/srv/photos"));
    QCOMPARE(fx.settings.read("LastFolder", "?"), QString("/srv/photos"));
    QCOMPARE(fx.form->imageList().ItemCount(), 0);
    QVERIFY(!fx.form->pointer().isBusy());
    QVERIFY(fx.prompts.messages().isEmpty());
}

void TestAddFolder::firstRunOffersJpgAndRemembersTheFolder()
{
    QTemporaryDir dir;
    foldertree::make(dir.path(), {"a.jpg"});
    FormFixture fx;
    fx.start();
    // Prompts raised during start are dropped, so shown.at(0) is the extension prompt.
    fx.prompts.clear();
    // Two answers of each kind, because the command runs twice.
    fx.prompts.inputAnswers = {"jpg", "jpg"};
    fx.prompts.folderAnswers = {dir.path(), dir.path()};
    click(fx);

    const ScriptedPrompts::Shown &input = fx.prompts.shown.at(0);
    QCOMPARE(input.kind, QString("input"));
    QCOMPARE(input.caption, QString("Vellumdrop"));
    // Settings are cleared, so the prompt offers jpg as its default in brackets.
    QCOMPARE(input.text,
             QString("Enter file extension to load:\r\r(* for all files, txt for all txt files, "
                     "doc for all doc files, etc.)\n[jpg]"));
    QCOMPARE(fx.prompts.shown.at(1).caption, QString("Please select folder:"));
    // With no LastFolder saved yet, the picker opens with empty start text.
    QCOMPARE(fx.prompts.shown.at(1).text, QString());
    QCOMPARE(fx.settings.read("LastFolder", "?"), dir.path());

    // The second run opens the picker on the folder picked first and lists
    // the same file again: the command does not look for duplicates.
    fx.prompts.shown.clear();
    click(fx);
    QCOMPARE(pickerStart(fx.prompts), dir.path());
    // The same path appears twice because the second run adds it again.
    QCOMPARE(fx.form->imageList().texts(), QStringList(2, dir.path() + "/a.jpg"));
}

void TestAddFolder::addsTheFilesOfTheTree_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("jpg, any letter case")
        << "jpg" << QStringList{".hiddenfolder/f.jpg", ".readonly.jpg", "a.jpg", "b.JPG", "sub/d.jpg", "sub/e..jpg"};
    QTest::newRow("* is every listable file, images or not")
        << "*" << QStringList{".hiddenfolder/f.jpg", ".readonly.jpg", "a.jpg",     "b.JPG",
                              "notes.txt",           "sub/d.jpg",     "sub/e..jpg"};
    QTest::newRow("txt") << "txt" << QStringList{"notes.txt"};
    // The typed dot is kept and the command puts "*." in front of it, so the pattern becomes
    // *..jpg.
    QTest::newRow(".jpg keeps its dot: *..jpg") << ".jpg" << QStringList{"sub/e..jpg"};
    QTest::newRow("nothing matches, nothing said") << "webp" << QStringList{};
}

void TestAddFolder::addsTheFilesOfTheTree()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p,
                     {"a.jpg", "b.JPG", "~c.jpg", ".hidden.jpg", ".readonly.jpg", "notes.txt", "sub/d.jpg",
                      "sub/e..jpg", ".hiddenfolder/f.jpg"});
    // Hidden and archive (34) is skipped; hidden, archive and read-only (35) is not.
    QVERIFY(foldertree::setMode(p + "/.readonly.jpg", 0444));
    // A link back up the tree must not list anything twice.
    QVERIFY(foldertree::link(p, "sub/up", ".."));

    FormFixture fx;
    fx.prompts.inputAnswers = {extension};
    fx.prompts.folderAnswers = {p};
    click(fx);

    const QStringList listed = fx.form->imageList().texts();
    QCOMPARE(foldertree::relativeSorted(p, listed), expected);
    for (const QString &path : listed)
        QVERIFY2(!path.contains("//"), qPrintable(path));
    // Folder by folder: the picked folder's own files come first.
    const qsizetype direct =
        std::count_if(expected.begin(), expected.end(), [](const QString &e) { return !e.contains('/'); });
    // For the jpg row, direct is 3: the first three listed paths lie in P itself, and the other
    // three lie below it.
    for (qsizetype i = 0; i < listed.size(); ++i)
        QCOMPARE(QFileInfo(listed.at(i)).path() == p, i < direct);
    QCOMPARE(fx.settings.read("Extension", "?"), extension);
    QCOMPARE(fx.settings.read("LastFolder", "?"), p);
    QVERIFY(fx.prompts.messages().isEmpty());
    QVERIFY(!fx.form->pointer().isBusy());
}

void TestAddFolder::busyPointerForTheWholeScan()
{
    QTemporaryDir dir;
    foldertree::make(dir.path(), {"x/y/z.jpg"});
    FormFixture fx;
    fx.prompts.inputAnswers = {"jpg"};
    fx.prompts.folderAnswers = {dir.path()};
    // Events that arrive during the scan see the hourglass, and the list's
    // removal commands do nothing then.
    bool busyDuringScan = false;
    fx.form->imageList().AddListItem("/keep/me.jpg");
    fx.form->imageList().selectPosition(1);
    // The hook runs when the picker is shown and queues a timer; the timer fires during the scan,
    // which yields to events.
    fx.prompts.onShow = [&](const ScriptedPrompts::Shown &shown) {
        if (shown.kind == "folder") {
            QTimer::singleShot(0, [&] {
                busyDuringScan = fx.form->pointer().isBusy();
                // The removal command, called while the scan runs, must leave the selected item in
                // place.
                fx.form->PushButton4_Click();
            });
        }
    };
    click(fx);
    QVERIFY(busyDuringScan);
    QVERIFY(!fx.form->pointer().isBusy());
    QCOMPARE(fx.form->imageList().texts(), QStringList({"/keep/me.jpg", dir.path() + "/x/y/z.jpg"}));
}

void TestAddFolder::unreadablePickedFolderAddsNothing()
{
    if (!m_permissionsBind)
        QSKIP("permission bits do not bind this process");
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p, {"a.jpg", "sub/b.jpg"});
    // Mode 0300 keeps write and search rights but takes away read, so the picked folder cannot be
    // listed.
    QVERIFY(foldertree::setMode(p, 0300));
    FormFixture fx;
    fx.prompts.inputAnswers = {"jpg"};
    fx.prompts.folderAnswers = {p};
    click(fx);
    // The mode is restored before the checks, so the temporary folder can still be removed if a
    // check fails.
    foldertree::setMode(p, 0700);
    QCOMPARE(fx.form->imageList().ItemCount(), 0);
    QVERIFY(fx.prompts.messages().isEmpty());
}

VELLUMDROP_TEST_MAIN(TestAddFolder)
#include "tst_addfolder.moc"
