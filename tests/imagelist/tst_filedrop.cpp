// SPDX-License-Identifier: GPL-3.0-or-later
#include "formfixture.h"
#include "foldertree.h"
#include "testenv.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

namespace {

// Builds a drag payload of local file URLs in the given order; the caller takes ownership of it.
QMimeData *filesData(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

} // namespace

class TestFileDrop : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSettings(); }
    void onlyLocalFilesCanBeDropped_data();
    void onlyLocalFilesCanBeDropped();
    void droppedFilesAndFoldersInDropOrder();
    void twoFoldersEachListedOnce();

private:
    /// Drags data over the list and drops it there, as a file manager would;
    /// returns whether the list took the drag and the drop.
    QPair<bool, bool> dragAndDrop(FormFixture &fx, QMimeData *data);
};

QPair<bool, bool> TestFileDrop::dragAndDrop(FormFixture &fx, QMimeData *data)
{
    // The events only point at the data, so it is owned here and deleted once all three events
    // have been sent.
    std::unique_ptr<QMimeData> owned(data);
    QWidget *viewport = fx.form->listView()->viewport();
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    // The first flag needs both the enter event and the move event to be accepted.
    return {enter.isAccepted() && move.isAccepted(), drop.isAccepted()};
}

void TestFileDrop::onlyLocalFilesCanBeDropped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain text") << "text" << false;
    QTest::newRow("web address") << "web" << false;
    QTest::newRow("a local file") << "file" << true;
}

void TestFileDrop::onlyLocalFilesCanBeDropped()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    foldertree::make(dir.path(), {"a.jpg"});
    auto *data = new QMimeData;
    if (kind == "text")
        data->setText(dir.path() + "/a.jpg");
    else if (kind == "web")
        data->setUrls({QUrl("https://example.org/a.jpg")});
    else
        data->setUrls({QUrl::fromLocalFile(dir.path() + "/a.jpg")});

    FormFixture fx;
    fx.start();
    // The list either takes the drag and the drop together or refuses both.
    QCOMPARE(dragAndDrop(fx, data), qMakePair(accepted, accepted));
    QCOMPARE(fx.form->imageList().texts(), accepted ? QStringList{dir.path() + "/a.jpg"} : QStringList{});
}

void TestFileDrop::droppedFilesAndFoldersInDropOrder()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    foldertree::make(
        d, {"~temp.jpg", ".hidden.txt", "F/a.jpg", "F/~b.jpg", "F/.c.jpg", "F/.d.jpg", "F/notes.txt", "F/sub/e.gif"});
    QVERIFY(foldertree::setMode(d + "/F/.d.jpg", 0444));
    QVERIFY(foldertree::link(d, "F/sub/loop", ".."));

    FormFixture fx;
    fx.start();
    // The file already in the list shows that dropping it again adds a second copy.
    fx.form->imageList().AddListItem(d + "/~temp.jpg");
    const QPair<bool, bool> taken = dragAndDrop(fx, filesData({d + "/~temp.jpg", d + "/F", d + "/.hidden.txt"}));
    QVERIFY(taken.first && taken.second);

    // Dropped files are listed as they are, without any filter, even twice;
    // the folder gives every listable file of its tree, at its own turn.
    const QStringList listed = fx.form->imageList().texts();
    // 7 entries: ~temp.jpg twice, four from F, then .hidden.txt; F's ~b.jpg and .c.jpg are left
    // out.
    QCOMPARE(listed.size(), 7);
    QCOMPARE(listed.first(), d + "/~temp.jpg");
    QCOMPARE(listed.at(1), d + "/~temp.jpg");
    QCOMPARE(foldertree::relativeSorted(d, listed.mid(2, 4)),
             QStringList({"F/.d.jpg", "F/a.jpg", "F/notes.txt", "F/sub/e.gif"}));
    // The subfolder's file comes last of F's files, so F's own files come first.
    QCOMPARE(listed.at(5), d + "/F/sub/e.gif");
    QCOMPARE(listed.last(), d + "/.hidden.txt");
    QVERIFY(fx.prompts.messages().isEmpty());
}

void TestFileDrop::twoFoldersEachListedOnce()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    foldertree::make(d, {"one/1.jpg", "one/deep/2.jpg", "two/3.png"});
    FormFixture fx;
    fx.start();
    dragAndDrop(fx, filesData({d + "/two", d + "/one"}));
    const QStringList listed = fx.form->imageList().texts();
    // Files come in drop order: all of two/, then all of one/ with its subfolder.
    QCOMPARE(listed, QStringList({d + "/two/3.png", d + "/one/1.jpg", d + "/one/deep/2.jpg"}));
}

VELLUMDROP_TEST_MAIN(TestFileDrop)
#include "tst_filedrop.moc"
