// SPDX-License-Identifier: GPL-3.0-or-later
#include "addfolder.h"

#include "filedrop.h"
#include "imagelist.h"
#include "common/busystate.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/settingsstore.h"
#include "common/steptrap.h"
#include "common/windowyield.h"
#include "folders/folderpicker.h"
#include "folders/folderscan.h"

namespace {

// Compared against the whole attribute word, so a file with one more bit set besides these two is
// still listed.
constexpr int kHiddenArchive = paths::Hidden | paths::Archive;

} // namespace

// Rejects anything that is not a readable regular file, and any file whose attributes are exactly
// hidden plus archive.
bool isListableFile(const QString &path)
{
    return IsPlainFile(path) && paths::fileAttributes(path) != kHiddenArchive;
}

// The lambdas hold trap by reference, so the returned steps must not be used after that trap is
// gone.
ListingSteps ListingSteps::trapped(StepTrap &trap)
{
    return {[&trap](int label, const std::function<void()> &body) { trap.step(label, body); },
            [&trap](int label, const std::function<bool()> &condition) { return trap.test(label, condition); }};
}

// Runs each body directly and ignores the labels, so any failure propagates straight to
// listFolderTree's catch blocks.
ListingSteps ListingSteps::untrapped()
{
    return {[](int, const std::function<void()> &body) { body(); },
            [](int, const std::function<bool()> &condition) { return condition(); }};
}

void listFolderTree(ImageList &list, const QString &folder, const QString &pattern, Prompts &prompts,
                    const ListingSteps &steps, QList<ListingProblem> &problems)
{
    FolderList folders;
    // The trailing "/" is the FolderList form that GetSubDirectories2016 expects and extends.
    steps.step(114, [&] { folders = {folder + QLatin1Char('/')}; });
    // Appends every subfolder after the picked folder itself, so the loop lists the root first and
    // then the folders below it.
    steps.step(116, [&] { GetSubDirectories2016(folders, true, prompts); });
    ThrottledYield yieldNow;
    for (const QString &entry : std::as_const(folders)) {
        QString current = entry.chopped(1);
        // Starts out as the folder, so a failure before any file is joined is reported against the
        // folder rather than an empty path.
        QString path = current;
        try {
            QStringList names;
            steps.step(120, [&] { current = entry.chopped(1); });
            steps.step(122, [&] { names = ListFolderFiles(current, pattern, &problems); });
            // Listing a large tree takes a while: keep the window live.
            yieldNow();
            for (const QString &name : std::as_const(names)) {
                if (steps.test(126, [&] { return name.startsWith(QLatin1Char('~')); }))
                    continue;
                steps.step(128, [&] { path = paths::joinPath(current, name); });
                // Both the test and the add use label 132, so a trapped failure in either one is
                // reported under the same label.
                if (steps.test(132, [&] { return isListableFile(path); }))
                    steps.step(132, [&] { list.AddListItem(paths::NormalizePath(path)); });
            }
        } catch (const RuntimeError &error) {
            // A file system that changes under the scan (/proc, a removed
            // disk) must not end the listing, nor the program.
            problems.append({path, error.description()});
        } catch (const std::exception &error) {
            // Any other standard exception is recorded the same way, and the loop moves on to the
            // next folder.
            problems.append({path, QString::fromLocal8Bit(error.what())});
        }
    }
}

void reportListingProblems(Prompts &prompts, const QString &appTitle, const QList<ListingProblem> &problems)
{
    if (problems.isEmpty())
        return;
    QStringList details;
    for (const ListingProblem &problem : problems)
        details << problem.path + QStringLiteral(": ") + problem.reason;
    // One problem is shown inline; with three, for example, the text reads "3 files or folders
    // could not be added to the list; see the details.", and the full lines go into the details
    // either way.
    const QString text = problems.size() == 1
        ? QStringLiteral("Something could not be added to the list:\r\n") + details.first()
        : QStringLiteral("%1 files or folders could not be added to the list; see the details.").arg(problems.size());
    prompts.messageWithDetails(appTitle, text, details.join(QLatin1Char('\n')), Prompts::Icon::Warning);
}

void AddAllInFolder::run(const Window &window, StepTrap &trap)
{
    QString preset;
    QString extension;
    trap.step(100, [&] { preset = window.settings.read(stored::extension); });
    trap.step(100, [&] { extension = window.prompts.inputText(window.appTitle, kExtensionPrompt, preset); });
    // Only a non-empty answer is stored, so cancelling keeps the extension asked for last time.
    if (trap.test(100, [&] { return !extension.isEmpty(); }))
        trap.step(100, [&] { window.settings.write(stored::extension, extension); });
    if (trap.test(102, [&] { return extension.isEmpty(); }))
        return;

    QString picked;
    trap.step(104, [&] { m_lastFolder = window.settings.read(stored::lastListFolder); });
    // Starts the picker at the folder stored last time; m_lastFolder is replaced only after a
    // folder is actually picked.
    trap.step(104, [&] { picked = BrowseForFolder(window.prompts, kFolderPrompt, m_lastFolder); });
    if (trap.test(106, [&] { return picked.isEmpty(); }))
        return;
    trap.step(333, [&] { m_lastFolder = picked; });
    trap.step(334, [&] { window.settings.write(stored::lastListFolder, m_lastFolder); });

    trap.step(112, [&] { window.busy.setBusy(true); });
    QList<ListingProblem> problems;
    // An extension of "*" makes the pattern "*.*", which matchesWildcard accepts for every name,
    // including names without a dot.
    listFolderTree(window.list, picked, QStringLiteral("*.") + extension, window.prompts, ListingSteps::trapped(trap),
                   problems);
    trap.step(136, [&] { window.busy.setBusy(false); });
    // Reported after the busy state is cleared, so the message box does not appear while the
    // window still shows itself as busy.
    reportListingProblems(window.prompts, window.appTitle, problems);
}
