#include "addfolder.h"

#include "imagelist.h"
#include "common/appinfo.h"
#include "common/busystate.h"
#include "common/errorreport.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "common/settingsstore.h"
#include "common/throttledyield.h"
#include "folders/folderpicker.h"
#include "folders/folderscan.h"

namespace {

constexpr int kHiddenArchive = paths::Hidden | paths::Archive;

} // namespace

bool isListableFile(const QString &path)
{
    return IsPlainFile(path) && paths::fileAttributes(path) != kHiddenArchive;
}

void AddAllInFolder::run(const Window &window)
{
    StepTrap trap = reportingTrap(window.prompts, appinfo::formProcedure("PushButton3_Click"));

    QString preset;
    QString extension;
    trap.step(100, [&] { preset = window.settings.read(stored::extension); });
    trap.step(100, [&] { extension = window.prompts.inputText(window.appTitle, kExtensionPrompt, preset); });
    if (trap.test(100, [&] { return !extension.isEmpty(); }))
        trap.step(100, [&] { window.settings.write(stored::extension, extension); });
    if (trap.test(102, [&] { return extension.isEmpty(); }))
        return;

    QString picked;
    trap.step(104, [&] { m_lastFolder = window.settings.read(stored::lastListFolder); });
    trap.step(104, [&] { picked = BrowseForFolder(window.prompts, kFolderPrompt, m_lastFolder); });
    if (trap.test(106, [&] { return picked.isEmpty(); }))
        return;
    trap.step(333, [&] { m_lastFolder = picked; });
    trap.step(334, [&] { window.settings.write(stored::lastListFolder, m_lastFolder); });

    trap.step(112, [&] { window.busy.setBusy(true); });
    FolderList folders;
    trap.step(114, [&] { folders = {picked + QLatin1Char('/')}; });
    trap.step(116, [&] { GetSubDirectories2016(folders, true, window.prompts); });
    const QString pattern = QStringLiteral("*.") + extension;
    ThrottledYield yieldNow;
    for (const QString &entry : std::as_const(folders)) {
        QString folder;
        QStringList names;
        trap.step(120, [&] { folder = entry.chopped(1); });
        trap.step(122, [&] { names = ListFolderFiles(folder, pattern); });
        // Listing a large tree takes a while: keep the window live.
        yieldNow();
        for (const QString &name : std::as_const(names)) {
            if (trap.test(126, [&] { return name.startsWith(QLatin1Char('~')); }))
                continue;
            QString path;
            trap.step(128, [&] { path = paths::joinPath(folder, name); });
            if (trap.test(132, [&] { return isListableFile(path); }))
                trap.step(132, [&] { window.list.AddListItem(paths::NormalizePath(path)); });
        }
    }
    trap.step(136, [&] { window.busy.setBusy(false); });
}
