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

/// `ListView1_OLEDragDrop`: lists each dropped file unchanged, and every
/// listable file of each dropped folder and the folders below it. Traps nothing.
void ListView1_OLEDragDrop(ImageList &list, const QStringList &paths, Prompts &prompts);
