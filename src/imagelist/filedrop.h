#pragma once

#include "folders/folderscan.h"

#include <QStringList>

class ImageList;
class Prompts;
class QMimeData;

/// True when dragged data carries files of this machine; other data cannot be
/// dropped on the list.
bool offersFileList(const QMimeData *data);

/// The local paths of dropped data, in the order the file manager gave them.
QStringList droppedPaths(const QMimeData *data);

/// `ListView1_OLEDragDrop`: lists each dropped file unchanged, and every
/// listable file of each dropped folder and the folders below it. A folder
/// that fails to list (a file system changing under the scan, say) does not
/// end the drop: it is returned with the reason, with every file left out,
/// and the rest is listed.
QList<ListingProblem> ListView1_OLEDragDrop(ImageList &list, const QStringList &paths, Prompts &prompts);

/// Shows what a listing left out, in one box: the count and the reasons, and
/// every path in the details. Shows nothing when nothing was left out.
void reportListingProblems(Prompts &prompts, const QString &appTitle, const QList<ListingProblem> &problems);
