// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/paths.h"
#include "folders/folderscan.h"
#include "foldertree.h"
#include "scriptedprompts.h"
#include "testenv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

using Links = QList<QPair<QString, QString>>;

class TestFolderScan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_permissionsBind = foldertree::permissionsBind(); }
    void scanIsBreadthFirstInFileSystemOrder();
    void exclusions_data();
    void exclusions();
    void unreadableFoldersLeaveSilently_data();
    void unreadableFoldersLeaveSilently();
    void folderPathOf260IsListedButNotEntered();
    void missingStartFolderStaysUnentered();
    void folderVanishingMidScanIsReportedOnce();
    void procMountIsASystemFolderAndLeftOut();
    void listFolderFiles_data();
    void listFolderFiles();
    void listFolderFilesOnMissingFolderAndTrailingSeparator();
    void isPlainFile_data();
    void isPlainFile();
    void isUnsafeFolderName_data();
    void isUnsafeFolderName();

private:
    bool m_permissionsBind = false;
};

// The scan is given a list holding only the start folder and appends every folder it finds to that
// same list, each path ending in a separator.
void TestFolderScan::scanIsBreadthFirstInFileSystemOrder()
{
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p, {"A/A1/A11/", "A/A2/", "B/B1/", "C/", "C/file.jpg"});
    FolderList folders{p + "/"};
    ScriptedPrompts prompts;
    GetSubDirectories2016(folders, true, prompts);

    // breadthFirst gives the expected visiting order, so this comparison checks order as well as
    // content; the sorted comparison after it checks only which folders appear.
    QCOMPARE(folders, foldertree::breadthFirst(p + "/"));
    // The empty entry is the start folder itself; C/file.jpg adds nothing because only folders are
    // listed.
    QCOMPARE(foldertree::relativeSorted(p, folders),
             QStringList({"", "A/", "A/A1/", "A/A1/A11/", "A/A2/", "B/", "B/B1/", "C/"}));
    // Levels never go back up: A11 (level 3) is last.
    QCOMPARE(folders.last(), p + "/A/A1/A11/");
    // prompts.shown collects whatever the scan put in front of the user, so an empty list means
    // the scan raised no message.
    QVERIFY(prompts.shown.isEmpty());
}

// Each row gives the entries to create under P, the links to make as pairs of link path and
// target, and the folders expected back, relative to P.
void TestFolderScan::exclusions_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<Links>("links");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("hidden folder is entered")
        << QStringList{".cache/thumbs/", "seen/"} << Links{} << QStringList{"", ".cache/", ".cache/thumbs/", "seen/"};
    // A folder whose name has a character below 32, DEL, or a C1 code is dropped together with
    // everything below it, so tab\there/in/ removes in/ as well.
    QTest::newRow("control codes, DEL and C1 codes leave with their subtree")
        << QStringList{QString("tab\there/in/"), QString("del\x7f/"), QString("c1") + QChar(0x85) + "/",
                       QString("c1end") + QChar(0x9f) + "/", "kept/"}
        << Links{} << QStringList{"", "kept/"};
    QTest::newRow("question mark") << QStringList{"why?/below/", "fine/"} << Links{} << QStringList{"", "fine/"};
    // The no-break space is code 160, just past the C1 range, so it is kept like any other
    // printable character.
    QTest::newRow("printable non-ASCII is kept")
        << QStringList{QString::fromUtf8("€uro/"), QString::fromUtf8("nbsp\u00a0/"), QString::fromUtf8("Фото/猫/")}
        << Links{}
        << QStringList{"", QString::fromUtf8("€uro/"), QString::fromUtf8("nbsp\u00a0/"), QString::fromUtf8("Фото/"),
                       QString::fromUtf8("Фото/猫/")};
    // Links that lead back up the tree or to the folder itself are not listed as folders, so the
    // scan cannot loop.
    QTest::newRow("link back up the tree: no loop")
        << QStringList{"A/A1/"} << Links{{"A/A1/up", "../.."}, {"A/self", "."}} << QStringList{"", "A/", "A/A1/"};
    // B is listed once, from its real path, and not a second time through A/toB.
    QTest::newRow("link to a sibling is not listed twice")
        << QStringList{"A/", "B/photo.jpg"} << Links{{"A/toB", "../B"}} << QStringList{"", "A/", "B/"};
    // A link leading out of the tree is not followed, so nothing from the file system root
    // appears.
    QTest::newRow("link to a folder outside") << QStringList{"A/"} << Links{{"A/root", "/"}} << QStringList{"", "A/"};
}

void TestFolderScan::exclusions()
{
    QFETCH(QStringList, entries);
    QFETCH(Links, links);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p, entries);
    // Each link is made inside P; if a link cannot be created, the row fails here instead of
    // giving a misleading listing.
    for (const auto &[link, target] : links)
        QVERIFY(foldertree::link(p, link, target));
    FolderList folders{p + "/"};
    ScriptedPrompts prompts;
    GetSubDirectories2016(folders, true, prompts);
    // The expected list is sorted because it is compared with the sorted result of relativeSorted,
    // whatever order the row lists it in.
    expected.sort();
    QCOMPARE(foldertree::relativeSorted(p, folders), expected);
    QVERIFY(prompts.shown.isEmpty());
}

// The locked path is relative to the temporary folder, so "P" locks the start folder itself.
void TestFolderScan::unreadableFoldersLeaveSilently_data()
{
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a subfolder leaves with its subtree; siblings stay")
        << "P/locked" << QStringList{"", "open/", "open/deeper/"};
    // Even the start folder leaves the list when it cannot be read, so the result is empty.
    QTest::newRow("the start folder itself") << "P" << QStringList{};
}

void TestFolderScan::unreadableFoldersLeaveSilently()
{
    QFETCH(QString, locked);
    QFETCH(QStringList, expected);
    if (!m_permissionsBind)
        QSKIP("permission bits do not bind this process");
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p, {"locked/inner/", "locked/a.jpg", "open/deeper/"});
    // Mode 0 takes away read, write and search rights, so the scan can neither list this folder
    // nor enter it.
    QVERIFY(foldertree::setMode(dir.path() + "/" + locked, 0));
    FolderList folders{p + "/"};
    ScriptedPrompts prompts;
    GetSubDirectories2016(folders, true, prompts);
    // The mode is restored before the comparison, because a failing QCOMPARE returns at once and
    // QTemporaryDir could then not remove the locked tree.
    foldertree::setMode(dir.path() + "/" + locked, 0700);
    QCOMPARE(foldertree::relativeSorted(p, folders), expected);
    QVERIFY(prompts.shown.isEmpty());
}

void TestFolderScan::folderPathOf260IsListedButNotEntered()
{
    QTemporaryDir dir;
    QString deep = dir.path() + "/";
    // Each pass adds up to 60 'd' characters and a separator; the last pass adds exactly 260 minus
    // the current size, so the path reaches 260 characters and then 261 with its separator.
    while (deep.size() < 260)
        deep += QString(std::min<qsizetype>(60, 260 - deep.size()), QChar('d')) + "/";
    QCOMPARE(deep.size(), 261);
    foldertree::make(deep, {"beyond/"});
    FolderList folders{dir.path() + "/"};
    ScriptedPrompts prompts;
    GetSubDirectories2016(folders, true, prompts);
    // The deep folder, which counts 261 characters with its separator, is still listed and comes
    // last, but the scan does not enter it, so beyond/ is missing.
    QCOMPARE(folders.last(), deep);
    QVERIFY(!folders.contains(deep + "beyond/"));
}

void TestFolderScan::missingStartFolderStaysUnentered()
{
    QTemporaryDir dir;
    foldertree::make(dir.path(), {"real/sub/"});
    // The missing folder comes first, so the test shows that the scan goes on to the real folder
    // after it.
    const FolderList start{dir.path() + "/gone/", dir.path() + "/real/"};
    FolderList folders = start;
    ScriptedPrompts prompts;
    GetSubDirectories2016(folders, true, prompts);
    // The missing start folder stays in the list unchanged and raises no prompt; only the real
    // folder's child is appended.
    QCOMPARE(folders, start + FolderList{dir.path() + "/real/sub/"});
    QVERIFY(prompts.shown.isEmpty());
}

void TestFolderScan::folderVanishingMidScanIsReportedOnce()
{
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p, {"sub/"});
    // The scan yields before it reads the folder's attributes: the folder
    // goes then, so the attribute step fails before any folder is entered.
    bool ranDuringScan = false;
    // A zero-delay timer fires only when events are processed, so it can run only while the scan
    // yields.
    QTimer::singleShot(0, [&] {
        ranDuringScan = true;
        QDir(p).removeRecursively();
    });
    FolderList folders{p + "/"};
    ScriptedPrompts prompts;
    GetSubDirectories2016(folders, true, prompts);

    // This guards against a false pass: if the timer never fired, the folder would not have been
    // removed.
    QVERIFY(ranDuringScan);
    // The message is compared in full, including its mixed \r\n and \r\r line breaks, so any
    // change to the wording or the breaks fails here.
    QCOMPARE(prompts.messages(),
             QStringList{"Path not found\r\nin Harrowfen2021/08/31.AddFolder.GetSubDirectories2016 at line 116\r\r"
                         "Please email screenshot of this message to support@vellumdrop.org"});
    QCOMPARE(prompts.shown.first().caption, QString("Application Error"));
    // The listing that follows fails silently and takes the folder out.
    QVERIFY(folders.isEmpty());
}

// A proc file system mounted inside the tree carries the system attribute
// like a system folder, and the scan leaves it out, while processes come and go.
void TestFolderScan::procMountIsASystemFolderAndLeftOut()
{
    QTemporaryDir dir;
    const QString p = dir.path() + "/P";
    foldertree::make(p, {"sub/proc/", "sub/pics/photo.jpg"});
    // When the mount cannot be set up, failure() gives the reason and the test is skipped instead
    // of failing.
    const ChurningProcMount proc(p + "/sub/proc");
    if (!proc.failure().isEmpty())
        QSKIP(qPrintable(proc.failure()));

    // Directory, system and hidden: the word a hidden system folder has.
    QCOMPARE(paths::fileAttributes(p + "/sub/proc/"), 22);
    // An ordinary folder carries the directory attribute alone, unlike the proc mount.
    QCOMPARE(paths::fileAttributes(p + "/sub/pics/"), int(paths::Directory));
    // Each round starts from a fresh list and fresh prompts, so the result must hold on every scan
    // while the mount's contents change.
    for (int round = 0; round < 5; ++round) {
        FolderList folders{p + "/"};
        ScriptedPrompts prompts;
        GetSubDirectories2016(folders, true, prompts);
        QCOMPARE(foldertree::relativeSorted(p, folders), QStringList({"", "sub/", "sub/pics/"}));
        QVERIFY(prompts.shown.isEmpty());
    }
}

void TestFolderScan::listFolderFiles_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    // every is all the plain files, hidden ones included, plus link.jpg because it points to a
    // file; the dead link, the folder link, the FIFO and the folder sub.jpg are never included.
    const QStringList every{".hidden.jpg", "B.JPG", "a.jpg", "c.txt", "d..jpg", "link.jpg", "noext"};
    QTest::newRow("*.* is every plain file") << "*.*" << every;
    QTest::newRow("* is every plain file") << "*" << every;
    // Matching ignores letter case, so B.JPG matches *.jpg, and the same holds for ?.TXT in the
    // row below.
    QTest::newRow("*.jpg in any case, hidden too")
        << "*.jpg" << QStringList{".hidden.jpg", "B.JPG", "a.jpg", "d..jpg", "link.jpg"};
    QTest::newRow("*..jpg") << "*..jpg" << QStringList{"d..jpg"};
    QTest::newRow("? is one character") << "?.TXT" << QStringList{"c.txt"};
    QTest::newRow("no match") << "*.png" << QStringList{};
}

void TestFolderScan::listFolderFiles()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString f = dir.path();
    // sub.jpg/ creates a folder whose name matches *.jpg; it must still not be listed, because
    // only files are.
    foldertree::make(f, {"a.jpg", "B.JPG", ".hidden.jpg", "c.txt", "d..jpg", "noext", "sub.jpg/x.jpg"});
    QVERIFY(foldertree::link(f, "link.jpg", "a.jpg"));
    QVERIFY(foldertree::link(f, "dead.jpg", "nowhere.jpg"));
    QVERIFY(foldertree::link(f, "folderlink.jpg", "sub.jpg"));
    QVERIFY(foldertree::fifo(f + "/pipe.jpg"));

    const QStringList names = ListFolderFiles(f, pattern);
    QCOMPARE(foldertree::relativeSorted("", names), expected);
    // Names come in the file system's own order.
    QStringList listed = QDir(f).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList inOrder;
    for (const QString &name : listed) {
        if (expected.contains(name))
            inOrder << name;
    }
    QCOMPARE(names, inOrder);
}

void TestFolderScan::listFolderFilesOnMissingFolderAndTrailingSeparator()
{
    QTemporaryDir dir;
    foldertree::make(dir.path(), {"x.jpg", "y.gif"});
    // A trailing separator on the folder path gives the same result.
    QCOMPARE(ListFolderFiles(dir.path() + "/", "*.*"), ListFolderFiles(dir.path(), "*.*"));
    QCOMPARE(ListFolderFiles(dir.path(), "*.*").size(), 2);
    // A missing folder gives an empty list and no error.
    QVERIFY(ListFolderFiles(dir.path() + "/missing", "*.*").isEmpty());
}

void TestFolderScan::isPlainFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("regular file") << "file.jpg" << true;
    QTest::newRow("link to a file") << "link" << true;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("missing") << "missing.jpg" << false;
    QTest::newRow("dangling link") << "dead" << false;
    // Opening a FIFO for reading blocks until a writer appears, so this row also checks that the
    // call returns without opening it that way.
    QTest::newRow("FIFO, without waiting for a writer") << "pipe" << false;
    QTest::newRow("unreadable file") << "locked.jpg" << false;
    QTest::newRow("empty path") << "" << false;
}

void TestFolderScan::isPlainFile()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    // Only the unreadable-file row depends on mode bits, so only that row is skipped.
    if (name == "locked.jpg" && !m_permissionsBind)
        QSKIP("permission bits do not bind this process");
    QTemporaryDir dir;
    const QString f = dir.path();
    foldertree::make(f, {"file.jpg", "folder/", "locked.jpg"});
    foldertree::setMode(f + "/locked.jpg", 0);
    foldertree::link(f, "link", "file.jpg");
    foldertree::link(f, "dead", "gone");
    foldertree::fifo(f + "/pipe");
    // The empty row passes a null QString instead of the temporary folder's path followed by "/".
    QCOMPARE(::IsPlainFile(name.isEmpty() ? QString() : f + "/" + name), expected);
}

void TestFolderScan::isUnsafeFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsafe");
    // The rows mark the edges: codes up to 31 and 127 to 159 are unsafe, 32, 126 and 160 are safe,
    // and '?' is unsafe on its own.
    QTest::newRow("plain") << "Holiday 2020" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("code 31") << QString("a") + QChar(31) << true;
    QTest::newRow("space is 32") << " " << false;
    QTest::newRow("tilde is 126") << "~old" << false;
    QTest::newRow("DEL 127") << QString(QChar(127)) << true;
    QTest::newRow("C1 159") << QString("x") + QChar(159) << true;
    QTest::newRow("160 is safe") << QString(QChar(160)) << false;
    QTest::newRow("question mark") << "what?" << true;
    QTest::newRow("euro sign and CJK") << QString::fromUtf8("€ 猫") << false;
    // The emoji is stored as two surrogate code units, both above 159, so it counts as safe.
    QTest::newRow("astral emoji") << QString::fromUtf8("🙂") << false;
}

void TestFolderScan::isUnsafeFolderName()
{
    QFETCH(QString, name);
    QFETCH(bool, unsafe);
    QCOMPARE(::IsUnsafeFolderName(name), unsafe);
}

VELLUMDROP_TEST_MAIN(TestFolderScan)
#include "tst_folderscan.moc"
