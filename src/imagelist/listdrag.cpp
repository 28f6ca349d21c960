// SPDX-License-Identifier: GPL-3.0-or-later
#include "listdrag.h"

#include "imagelist.h"

namespace {

// Screen rows outside this band scroll the list by one item; they were chosen
// for a window near the top of a small screen and stay fixed wherever it is.
constexpr int kScrollUpAbove = 305;
constexpr int kScrollDownBelow = 364;

} // namespace

ListDrag::ListDrag(ImageList &list) : m_list(list)
{ }

void ListDrag::itemClicked()
{
    const int selected = m_list.selectedPosition();
    m_draggedItem =
        selected > 0 ? QPersistentModelIndex(m_list.model()->index(selected - 1, 0)) : QPersistentModelIndex();
}

int ListDrag::draggedPosition() const
{
    return m_draggedItem.isValid() ? m_draggedItem.row() + 1 : 0;
}

int ListDrag::pointerMoved(const QModelIndex &hit, int screenY)
{
    // `HitItem` lives for this one move only.
    const int hitPosition = hit.isValid() ? hit.row() + 1 : 0;
    const int draggedPosition = this->draggedPosition();
    if (!m_dragging || hitPosition == 0 || draggedPosition == 0)
        return 0;

    const QString dragged = m_list.ItemText(draggedPosition);
    const QString hitText = m_list.ItemText(hitPosition);
    if (dragged == hitText)
        return 0;

    m_list.setItemText(draggedPosition, hitText);
    m_list.setItemText(hitPosition, dragged);
    m_list.selectPosition(hitPosition);
    m_draggedItem = QPersistentModelIndex(m_list.model()->index(hitPosition - 1, 0));

    if (screenY < kScrollUpAbove)
        return hitPosition >= 2 ? hitPosition - 1 : 0;
    if (screenY > kScrollDownBelow)
        return m_list.ItemCount() >= hitPosition + 1 ? hitPosition + 1 : 0;
    return 0;
}
