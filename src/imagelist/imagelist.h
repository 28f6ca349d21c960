// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QString>

class BusyState;

/// The image list: the source files of the next shrink run, in processing
/// order. Owns the model and the selection that the window's view shows.
class ImageList
{
public:
    ImageList();

    QStandardItemModel *model() { return &m_model; }
    QItemSelectionModel *selectionModel() { return &m_selection; }

    /// Adds the one column headed "Image File(s)".
    void SetUpListColumn();
    /// Appends an item whose text is the path, unchanged, without any test.
    void AddListItem(const QString &path);
    /// True when some item's text equals the path exactly.
    bool IsListed(const QString &path) const;
    int ItemCount() const;
    /// The text of the item at a 1-based position; throws when there is none.
    QString ItemText(int position) const;
    void setItemText(int position, const QString &text);
    QStringList texts() const;

    /// The 1-based position of the selected item, or 0 when none is selected.
    int selectedPosition() const;
    void selectPosition(int position);

    /// Removes the selected item, unless the window is busy or the list empty.
    void RemoveSelectedItem(const BusyState &window);
    /// Removes every item, unless the window is busy.
    void ClearList(const BusyState &window);

private:
    QStandardItemModel m_model;
    QItemSelectionModel m_selection;
};
