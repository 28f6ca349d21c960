// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "addfolder.h"

#include <QStringList>

class ImageList;
class Prompts;
class QMimeData;

/// True when dragged data carries files of this machine; other data cannot be
/// dropped on the list.
bool offersFileList(const QMimeData *data);

/// The local paths of dropped data, in the order the file manager gave them.
QStringList droppedPaths(const QMimeData *data);

/// The work of the window's `ListView1_OLEDragDrop` and of the paths named
/// on the command line: lists each file unchanged, and every listable file of
/// each folder and the folders below it. A folder that fails to list (a file
/// system changing under the scan, say) does not end the listing: it is
/// returned with the reason, and the rest is listed.
QList<ListingProblem> addDroppedPaths(ImageList &list, const QStringList &paths, Prompts &prompts);
