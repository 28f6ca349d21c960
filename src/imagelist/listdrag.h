// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QModelIndex>
#include <QPersistentModelIndex>

class ImageList;

/// Reordering the image list with the pointer: after an item click, a mouse
/// button held down over the list carries that item's path along, swapping
/// texts with each item of a different text that the pointer passes over.
/// Knows nothing of widgets: the window passes in the hit test and the
/// pointer's screen row, and scrolls where it is told to.
class ListDrag
{
public:
    explicit ListDrag(ImageList &list);

    /// `ListView1_ItemClick`: the list's selected item starts carrying the dragged path.
    void itemClicked();
    /// `ListView1_MouseDown`: any button starts `Dragging`.
    void buttonDown() { m_dragging = true; }
    /// `ListView1_MouseUp`.
    void buttonUp() { m_dragging = false; }
    bool isDragging() const { return m_dragging; }

    /// `ListView1_MouseMove` after its pointer reset: hit is the item under the
    /// pointer (invalid for none), screenY the pointer's row on the screen.
    /// Returns the 1-based position to scroll into view, or 0 for none.
    int pointerMoved(const QModelIndex &hit, int screenY);

    /// The 1-based position of `DraggedItem`, or 0 when there is none or its
    /// item has been removed from the list.
    int draggedPosition() const;

private:
    ImageList &m_list;
    bool m_dragging = false;
    // Persistent, so that it follows its row and goes invalid, rather than
    // naming some other row, when the item is removed.
    QPersistentModelIndex m_draggedItem;
};
