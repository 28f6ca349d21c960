#pragma once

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
/// each folder and the folders below it. Traps nothing.
void addDroppedPaths(ImageList &list, const QStringList &paths, Prompts &prompts);
