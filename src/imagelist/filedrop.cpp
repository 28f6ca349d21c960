#include "filedrop.h"

#include "addfolder.h"
#include "imagelist.h"
#include "common/paths.h"

#include <QMimeData>
#include <QUrl>

bool offersFileList(const QMimeData *data)
{
    return !droppedPaths(data).isEmpty();
}

QStringList droppedPaths(const QMimeData *data)
{
    QStringList result;
    if (!data || !data->hasUrls())
        return result;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            result.append(url.toLocalFile());
    }
    return result;
}

void addDroppedPaths(ImageList &list, const QStringList &paths, Prompts &prompts)
{
    for (const QString &path : paths) {
        if (paths::IsFolder(path))
            listFolderTree(list, path, QStringLiteral("*.*"), prompts, ListingSteps::untrapped());
        else
            list.AddListItem(path);
    }
}
