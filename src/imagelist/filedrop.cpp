#include "filedrop.h"

#include "addfolder.h"
#include "imagelist.h"
#include "common/paths.h"
#include "common/throttledyield.h"
#include "folders/folderscan.h"

#include <QMimeData>
#include <QUrl>

namespace {

void addFolderTree(ImageList &list, const QString &folder, Prompts &prompts)
{
    FolderList folders{folder + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, prompts);
    ThrottledYield yieldNow;
    for (const QString &entry : std::as_const(folders)) {
        const QString folderPath = entry.chopped(1);
        // Listing a large tree takes a while: keep the window live.
        yieldNow();
        for (const QString &name : ListFolderFiles(folderPath, QStringLiteral("*.*"))) {
            if (name.startsWith(QLatin1Char('~')))
                continue;
            const QString file = paths::joinPath(folderPath, name);
            if (isListableFile(file))
                list.AddListItem(paths::NormalizePath(file));
        }
    }
}

} // namespace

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
            addFolderTree(list, path, prompts);
        else
            list.AddListItem(path);
    }
}
