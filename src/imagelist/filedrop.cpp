// SPDX-License-Identifier: GPL-3.0-or-later
#include "filedrop.h"

#include "addfolder.h"
#include "imagelist.h"
#include "common/paths.h"

#include <QMimeData>
#include <QUrl>

// Builds the whole path list only to test it, so data carrying only non-local URLs offers nothing.
bool offersFileList(const QMimeData *data)
{
    return !droppedPaths(data).isEmpty();
}

QStringList droppedPaths(const QMimeData *data)
{
    QStringList result;
    // Null data or data without URLs gives an empty list; URLs that are not local files are
    // skipped, so the result can be shorter than the URL list.
    if (!data || !data->hasUrls())
        return result;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            result.append(url.toLocalFile());
    }
    return result;
}

QList<ListingProblem> addDroppedPaths(ImageList &list, const QStringList &paths, Prompts &prompts)
{
    QList<ListingProblem> problems;
    for (const QString &path : paths) {
        // Folders are listed with "*.*" and without traps; problems from every folder gather in
        // one list.
        if (paths::IsFolder(path))
            listFolderTree(list, path, QStringLiteral("*.*"), prompts, ListingSteps::untrapped(), problems);
        else
            list.AddListItem(path);
    }
    return problems;
}
