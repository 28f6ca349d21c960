#include "filedrop.h"

#include "addfolder.h"
#include "imagelist.h"
#include "app/prompts.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/throttledyield.h"
#include "folders/folderscan.h"

#include <QMimeData>
#include <QUrl>

namespace {

void addFolderTree(ImageList &list, const QString &folder, Prompts &prompts, QList<ListingProblem> &problems)
{
    FolderList folders{folder + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, prompts);
    ThrottledYield yieldNow;
    for (const QString &entry : std::as_const(folders)) {
        const QString folderPath = entry.chopped(1);
        // Listing a large tree takes a while: keep the window live.
        yieldNow();
        QString current = folderPath;
        try {
            for (const QString &name : ListFolderFiles(folderPath, QStringLiteral("*.*"), &problems)) {
                if (name.startsWith(QLatin1Char('~')))
                    continue;
                current = paths::joinPath(folderPath, name);
                if (isListableFile(current))
                    list.AddListItem(paths::NormalizePath(current));
            }
        } catch (const RuntimeError &error) {
            problems.append({current, error.description()});
        } catch (const std::exception &error) {
            problems.append({current, QString::fromLocal8Bit(error.what())});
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

QList<ListingProblem> ListView1_OLEDragDrop(ImageList &list, const QStringList &paths, Prompts &prompts)
{
    QList<ListingProblem> problems;
    for (const QString &path : paths) {
        if (paths::IsFolder(path))
            addFolderTree(list, path, prompts, problems);
        else
            list.AddListItem(path);
    }
    return problems;
}

void reportListingProblems(Prompts &prompts, const QString &appTitle, const QList<ListingProblem> &problems)
{
    if (problems.isEmpty())
        return;
    QStringList details;
    for (const ListingProblem &problem : problems)
        details << problem.path + QStringLiteral(": ") + problem.reason;
    const QString text = problems.size() == 1
        ? QStringLiteral("Something could not be added to the list:\r\n") + details.first()
        : QStringLiteral("%1 files or folders could not be added to the list; see the details.").arg(problems.size());
    prompts.messageWithDetails(appTitle, text, details.join(QLatin1Char('\n')), Prompts::Icon::Warning);
}
