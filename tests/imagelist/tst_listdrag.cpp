// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pointerfiles.h"
#include "formfixture.h"
#include "imagelist/listdrag.h"
#include "testenv.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

// Builds one path per letter, in order: "ab" gives "/photos/a.jpg" and "/photos/b.jpg", and an
// empty string gives an empty list.
QStringList paths(const char *letters)
{
    QStringList all;
    for (const char *c = letters; *c; ++c)
        all << QStringLiteral("/photos/%1.jpg").arg(QLatin1Char(*c));
    return all;
}

// Appends the texts in the given order, so item position n holds texts[n - 1].
void fill(ImageList &list, const QStringList &texts)
{
    for (const QString &text : texts)
        list.AddListItem(text);
}

/// Drives the list of a shown window with real mouse events on its viewport.
struct ListMouse
{
    // Keeps the form by reference along with its list view's viewport, which is where QTest
    // delivers the events. The form must therefore outlive this object.
    explicit ListMouse(Form1 &form) : form(form), viewport(form.listView()->viewport()) { }

    QPoint row(int position) const
    {
        // The 1-based position is turned into a 0-based model row. A position past the end gives
        // an invalid index and an empty rectangle.
        return form.listView()->visualRect(form.imageList().model()->index(position - 1, 0)).center();
    }
    // This point sits near the bottom of the viewport, which is below all items as long as there
    // are too few to fill the view.
    QPoint belowTheItems() const { return QPoint(20, viewport->height() - 4); }

    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        // The button and point are remembered so that release() lets go of the same button where
        // the mouse last was.
        held = button;
        last = at;
        QTest::mousePress(viewport, button, {}, at);
    }
    void pressRow(int position, Qt::MouseButton button = Qt::LeftButton) { press(row(position), button); }
    // A button is held, so QTest sends a move event that carries it.
    void moveTo(int position)
    {
        last = row(position);
        QTest::mouseMove(viewport, last);
    }
    void release() { QTest::mouseRelease(viewport, held, {}, last); }

    Form1 &form;
    QWidget *viewport;
    Qt::MouseButton held = Qt::NoButton;
    QPoint last;
};

int topVisiblePosition(QTreeView *view)
{
    // Gives the 1-based position of the item at the top-left corner of the viewport, or 0 when no
    // item is there (row -1 plus 1).
    return view->indexAt(QPoint(4, 2)).row() + 1;
}

bool fullyVisible(QTreeView *view, int position)
{
    // A row that is only partly inside the viewport counts as not fully visible.
    return view->viewport()->rect().contains(view->visualRect(view->model()->index(position - 1, 0)));
}

} // namespace

class TestListDrag : public QObject
{
    Q_OBJECT
private slots:
    void init() { clearSettings(); }

    void scrollRule_data();
    void scrollRule();
    void noExchangeNeverScrolls();

    void noExchangeBeforeAnyItemClick();
    void jumpSwapsOnlyTheTwoRows();
    void duplicatesArePassedOver();
    void anyButtonDrags_data();
    void anyButtonDrags();
    void listPointerFollowsTheDrag();
    void missingDragPointerStillDrags();
    void dragWorksWhileBusy();
    void removedDraggedItemDoesNothingUntilNextClick();
    void scrollsByOneItemOutsideTheBand();

private:
    // This is an empty temporary folder, used as a program folder that has no drag.ico. It is
    // deleted when the test object is destroyed.
    QTemporaryDir m_emptyProgramFolder;
};

// The scroll rule alone, at the screen rows around the band.
void TestListDrag::scrollRule_data()
{
    // dragged and hit are 1-based positions, screenY is the pointer's screen row, and revealed is
    // the position pointerMoved asks to scroll into view, with 0 meaning none.
    QTest::addColumn<int>("dragged");
    QTest::addColumn<int>("hit");
    QTest::addColumn<int>("screenY");
    QTest::addColumn<int>("revealed");
    // The rows outline a band from screen row 305 to 364. At 304 or above, the item above the hit
    // one is revealed; at 365 or below, the item below it is revealed. When there is no such item,
    // as with hit 1 at row 300 or hit 6 (the last) at row 400, the result is 0.
    QTest::newRow("row 300 over the first item") << 2 << 1 << 300 << 0;
    QTest::newRow("row 300 over the fifth item") << 6 << 5 << 300 << 4;
    QTest::newRow("row 304 is still above the band") << 6 << 5 << 304 << 4;
    QTest::newRow("row 305 is inside the band") << 6 << 5 << 305 << 0;
    QTest::newRow("row 364 is inside the band") << 2 << 3 << 364 << 0;
    QTest::newRow("row 365 is below the band") << 2 << 3 << 365 << 4;
    QTest::newRow("row 400 over the last item") << 5 << 6 << 400 << 0;
    QTest::newRow("row 400 over another item") << 1 << 5 << 400 << 6;
}

void TestListDrag::scrollRule()
{
    QFETCH(int, dragged);
    QFETCH(int, hit);
    QFETCH(int, screenY);
    QFETCH(int, revealed);
    ImageList list;
    fill(list, paths("abcdef"));
    ListDrag drag(list);
    // The order matters: the selection names the item, itemClicked records it as dragged, and
    // buttonDown starts the drag. Only then does pointerMoved exchange items.
    list.selectPosition(dragged);
    drag.itemClicked();
    drag.buttonDown();
    QCOMPARE(drag.pointerMoved(list.model()->index(hit - 1, 0), screenY), revealed);
    // After the exchange, the dragged text sits at the hit position, and draggedPosition follows
    // it there.
    QCOMPARE(list.ItemText(hit), paths("abcdef")[dragged - 1]);
    QCOMPARE(drag.draggedPosition(), hit);
}

void TestListDrag::noExchangeNeverScrolls()
{
    ImageList list;
    fill(list, {"/x.jpg", "/x.jpg", "/y.jpg"});
    ListDrag drag(list);
    list.selectPosition(1);
    drag.itemClicked();
    drag.buttonDown();
    // Row index 1 holds a text equal to the dragged one, so nothing is exchanged and nothing
    // scrolls, even though screen row 0 is above the band.
    QCOMPARE(drag.pointerMoved(list.model()->index(1, 0), 0), 0); // equal texts
    QCOMPARE(drag.pointerMoved(QModelIndex(), 1000), 0); // no item hit
    drag.buttonUp();
    // After buttonUp, moves are ignored even over a different item.
    QCOMPARE(drag.pointerMoved(list.model()->index(2, 0), 1000), 0); // not dragging
    QCOMPARE(list.texts(), QStringList({"/x.jpg", "/x.jpg", "/y.jpg"}));
}

void TestListDrag::noExchangeBeforeAnyItemClick()
{
    FormFixture fx;
    Form1 &form = fx.start();
    fill(form.imageList(), paths("abcd"));
    form.imageList().selectPosition(1); // a selection alone is no item click
    ListMouse mouse(form);

    // The press lands below the items, so it starts no drag of its own.
    mouse.press(mouse.belowTheItems());
    for (int position : {1, 2, 3, 4, 1})
        mouse.moveTo(position);
    mouse.release();

    QCOMPARE(form.imageList().texts(), paths("abcd"));
    // A draggedPosition of 0 means no item is being dragged.
    QCOMPARE(form.listDrag().draggedPosition(), 0);
}

void TestListDrag::jumpSwapsOnlyTheTwoRows()
{
    FormFixture fx;
    Form1 &form = fx.start();
    fill(form.imageList(), paths("abcdef"));
    ListMouse mouse(form);

    mouse.pressRow(1);
    // Jumping from position 1 to 4 swaps only those two rows: "abcdef" becomes "dbcaef", rows 2
    // and 3 stay where they are, and the selection moves to 4.
    mouse.moveTo(4);
    QCOMPARE(form.imageList().texts(), paths("dbcaef"));
    QCOMPARE(form.imageList().selectedPosition(), 4);
    mouse.moveTo(4); // over the dragged item itself
    QCOMPARE(form.imageList().texts(), paths("dbcaef"));
    mouse.release();

    // The next press, away from any item, carries the same path on.
    mouse.press(mouse.belowTheItems());
    // The dragged "a" is still remembered at position 4, so moving to 6 swaps positions 4 and 6:
    // "dbcaef" becomes "dbcfea".
    mouse.moveTo(6);
    mouse.release();
    QCOMPARE(form.imageList().texts(), paths("dbcfea"));
    QCOMPARE(form.imageList().selectedPosition(), 6);
}

void TestListDrag::duplicatesArePassedOver()
{
    FormFixture fx;
    Form1 &form = fx.start();
    fill(form.imageList(), {"/a.jpg", "/b.jpg", "/b.jpg", "/c.jpg", "/d.jpg"});
    ListMouse mouse(form);

    mouse.pressRow(2);
    // Position 3 holds the same text as the dragged item, so nothing is swapped and the dragged
    // item stays at 2.
    mouse.moveTo(3);
    QCOMPARE(form.imageList().texts(), QStringList({"/a.jpg", "/b.jpg", "/b.jpg", "/c.jpg", "/d.jpg"}));
    QCOMPARE(form.imageList().selectedPosition(), 2); // the selection stays with the dragged item
    // Position 4 holds a different text, so positions 2 and 4 are swapped, passing over the
    // duplicate at 3.
    mouse.moveTo(4);
    mouse.release();
    QCOMPARE(form.imageList().texts(), QStringList({"/a.jpg", "/c.jpg", "/b.jpg", "/b.jpg", "/d.jpg"}));
    QCOMPARE(form.imageList().selectedPosition(), 4);
}

void TestListDrag::anyButtonDrags_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestListDrag::anyButtonDrags()
{
    QFETCH(Qt::MouseButton, button);
    FormFixture fx;
    Form1 &form = fx.start();
    fill(form.imageList(), paths("abcd"));
    ListMouse mouse(form);

    // Item "c" at position 3 is stepped to 2 ("acbd") and then to 1 ("cabd"), whichever button is
    // held.
    mouse.pressRow(3, button);
    mouse.moveTo(2);
    mouse.moveTo(1);
    mouse.release();
    QCOMPARE(form.imageList().texts(), paths("cabd"));
    QCOMPARE(form.imageList().selectedPosition(), 1);
}

void TestListDrag::listPointerFollowsTheDrag()
{
    FormFixture fx; // the built program's folder, with "drag.ico"
    Form1 &form = fx.start();
    fill(form.imageList(), paths("abc"));
    QTreeView *view = form.listView();
    ListMouse mouse(form);
    // Before any press, the view has no cursor of its own.
    QVERIFY(!view->testAttribute(Qt::WA_SetCursor));

    mouse.pressRow(1);
    // While the button is held, the view shows the bitmap cursor loaded from drag.ico.
    QCOMPARE(view->cursor().shape(), Qt::BitmapCursor);
    // The same file is loaded again so the two cursors can be compared pixel for pixel.
    const QCursor dragPointer = loadPointerFile(QStringLiteral(VELLUMDROP_BIN_DIR "/drag.ico"));
    QCOMPARE(view->cursor().pixmap().toImage(), dragPointer.pixmap().toImage());
    mouse.moveTo(2);
    mouse.release();
    // After release, the view's cursor shape is the plain arrow.
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
}

void TestListDrag::missingDragPointerStillDrags()
{
    FormFixture fx(m_emptyProgramFolder.path());
    Form1 &form = fx.start();
    fill(form.imageList(), paths("abc"));
    ListMouse mouse(form);

    mouse.pressRow(1);
    // Without drag.ico, no cursor is set on the view at all, yet the drag goes ahead.
    QVERIFY(!form.listView()->testAttribute(Qt::WA_SetCursor));
    mouse.moveTo(3);
    mouse.release();
    // Moving from position 1 straight to 3 swaps only those two: "abc" becomes "cba".
    QCOMPARE(form.imageList().texts(), paths("cba"));
    // A missing pointer file is not reported to the user.
    QVERIFY(fx.prompts.shown.isEmpty());
}

void TestListDrag::dragWorksWhileBusy()
{
    FormFixture fx;
    Form1 &form = fx.start();
    fill(form.imageList(), paths("abc"));
    // Unlike removal, dragging is not blocked by the hourglass.
    form.pointer().set(WindowPointer::Kind::Hourglass);
    ListMouse mouse(form);

    mouse.pressRow(3);
    mouse.moveTo(1);
    mouse.release();
    QCOMPARE(form.imageList().texts(), paths("cba"));
    // The drag leaves the window pointer's kind unchanged.
    QCOMPARE(form.pointer().kind(), WindowPointer::Kind::Hourglass);
}

void TestListDrag::removedDraggedItemDoesNothingUntilNextClick()
{
    FormFixture fx;
    Form1 &form = fx.start();
    ImageList &list = form.imageList();
    fill(list, paths("abcd"));
    ListMouse mouse(form);

    mouse.pressRow(2);
    mouse.release();
    // The Delete key removes the selected item "b", which was the dragged one, so a later press
    // away from the items has nothing to carry.
    QTest::keyClick(form.listView(), Qt::Key_Delete);
    QCOMPARE(list.texts(), paths("acd"));
    mouse.press(mouse.belowTheItems());
    for (int position : {1, 2, 3})
        mouse.moveTo(position);
    mouse.release();
    QCOMPARE(list.texts(), paths("acd"));

    // Cleared and filled again: the old row numbers exist, the item does not.
    mouse.pressRow(3);
    mouse.release();
    // Clicking button 4 empties the list before it is refilled with "wxyz", so positions 1 to 4
    // exist again but none of them is the remembered item.
    QTest::mouseClick(form.pushButton(4), Qt::LeftButton);
    fill(list, paths("wxyz"));
    mouse.press(mouse.belowTheItems());
    for (int position : {1, 2, 3, 4})
        mouse.moveTo(position);
    mouse.release();
    QCOMPARE(list.texts(), paths("wxyz"));

    // A fresh click on an item starts a new drag: "w" moves from 1 to 2, giving "xwyz".
    mouse.pressRow(1);
    mouse.moveTo(2);
    mouse.release();
    QCOMPARE(list.texts(), paths("xwyz"));
}

void TestListDrag::scrollsByOneItemOutsideTheBand()
{
    FormFixture fx;
    Form1 &form = fx.start();
    QTreeView *view = form.listView();
    QStringList many;
    for (int i = 1; i <= 40; ++i)
        many << QStringLiteral("/photos/%1.jpg").arg(i);
    fill(form.imageList(), many);
    // Model row 9 is position 10; it is placed at the top of the view.
    view->scrollTo(form.imageList().model()->index(9, 0), QAbstractItemView::PositionAtTop);
    QCOMPARE(topVisiblePosition(view), 10);
    ListMouse mouse(form);

    // Inside the band an exchange at the top row does not scroll.
    QCursor::setPos(100, 330);
    mouse.pressRow(11);
    mouse.moveTo(10);
    // Item 11 has been swapped onto position 10, and because the cursor is inside the band the top
    // row does not change.
    QCOMPARE(form.imageList().ItemText(10), QString("/photos/11.jpg"));
    QCOMPARE(topVisiblePosition(view), 10);

    // Above the band the item above the hit one comes into view.
    mouse.moveTo(11);
    QCursor::setPos(100, 300);
    mouse.moveTo(10);
    // At screen row 300, above the band, the item above the hit one (position 9) is scrolled into
    // view, which moves the top up by exactly one item.
    QCOMPARE(topVisiblePosition(view), 9);

    // Below the band the item below the hit one comes into view.
    QCursor::setPos(100, 400);
    // Starting from the new top at 9, this finds the last fully visible position. The one after it
    // is cut off or hidden.
    int bottom = 9;
    while (fullyVisible(view, bottom + 1))
        ++bottom;
    QVERIFY(!fullyVisible(view, bottom + 1));
    mouse.moveTo(bottom);
    mouse.release();
    QCOMPARE(form.imageList().ItemText(bottom), QString("/photos/11.jpg"));
    // At screen row 400, below the band, moving onto that bottom row reveals the next item down.
    QVERIFY(fullyVisible(view, bottom + 1));
}

VELLUMDROP_TEST_MAIN(TestListDrag)
#include "tst_listdrag.moc"
