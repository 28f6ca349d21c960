// SPDX-License-Identifier: GPL-3.0-or-later
#include "imagelist.h"

#include "common/busystate.h"
#include "common/runtimeerror.h"

// The selection model is built on m_model, which is declared before m_selection and so is already
// constructed when this runs.
ImageList::ImageList() : m_selection(&m_model)
{ }

void ImageList::SetUpListColumn()
{
    m_model.setColumnCount(1);
    m_model.setHorizontalHeaderLabels({QStringLiteral("Image File(s)")});
}

void ImageList::AddListItem(const QString &path)
{
    // Items are read-only and take no drops themselves; a duplicate path is appended as freely as
    // a new one.
    auto *item = new QStandardItem(path);
    item->setEditable(false);
    item->setDropEnabled(false);
    m_model.appendRow(item);
}

bool ImageList::IsListed(const QString &path) const
{
    const int count = ItemCount();
    // A linear scan with exact, case-sensitive text comparison, so two spellings of one file both
    // count as not listed.
    for (int row = 0; row < count; ++row) {
        if (m_model.item(row)->text() == path)
            return true;
    }
    return false;
}

int ImageList::ItemCount() const
{
    return m_model.rowCount();
}

QString ImageList::ItemText(int position) const
{
    // Position 1 is model row 0; position 0 or one past the end throws an index error.
    if (position < 1 || position > ItemCount())
        throw RuntimeError(RuntimeError::IndexOutOfBounds);
    return m_model.item(position - 1)->text();
}

void ImageList::setItemText(int position, const QString &text)
{
    if (position < 1 || position > ItemCount())
        throw RuntimeError(RuntimeError::IndexOutOfBounds);
    QStandardItem *item = m_model.item(position - 1);
    item->setText(text);
}

QStringList ImageList::texts() const
{
    QStringList all;
    for (int row = 0; row < ItemCount(); ++row)
        all << m_model.item(row)->text();
    return all;
}

int ImageList::selectedPosition() const
{
    // With several rows selected, only the first row the selection model reports is returned.
    const QModelIndexList rows = m_selection.selectedRows();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void ImageList::selectPosition(int position)
{
    // Any position outside 1 to ItemCount(), 0 included, clears the selection instead of throwing.
    if (position < 1 || position > ItemCount()) {
        m_selection.clear();
        return;
    }
    const QModelIndex index = m_model.index(position - 1, 0);
    m_selection.setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ImageList::RemoveSelectedItem(const BusyState &window)
{
    if (window.isBusy() || ItemCount() == 0)
        return;
    const int position = selectedPosition();
    if (position == 0)
        return;
    // Example: with three items and the third selected, row 2 goes and min(3, 2) selects the new
    // last item; removing the only item gives min(1, 0), which clears the selection.
    m_model.removeRow(position - 1);
    // Keep a selection at the same place, so Delete can be pressed again.
    selectPosition(std::min(position, ItemCount()));
}

void ImageList::ClearList(const BusyState &window)
{
    if (window.isBusy())
        return;
    m_model.removeRows(0, m_model.rowCount());
}
