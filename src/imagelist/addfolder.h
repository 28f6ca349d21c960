// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "folders/folderscan.h"

#include <QString>

#include <functional>

class ImageList;
class Prompts;
class SettingsStore;
class StepTrap;
class BusyState;

/// "Add All File(s) In Folder": asks for an extension and a folder, then lists
/// every file with that extension in the folder and in every folder below it.
/// Keeps the folder picked last for the life of the window.
class AddAllInFolder
{
public:
    struct Window
    {
        ImageList &list;
        BusyState &busy;
        Prompts &prompts;
        SettingsStore &settings;
        const QString &appTitle;
    };

    /// The work of the window's `PushButton3_Click`: every step runs under
    /// its trap, so a failing step is reported, then skipped.
    void run(const Window &window, StepTrap &trap);

    const QString &lastFolder() const { return m_lastFolder; }

private:
    QString m_lastFolder;
};

/// The input prompt of "Add All File(s) In Folder".
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");

/// How the folder-tree listing runs its labelled steps: under the trap of
/// "Add All File(s) In Folder", where a failing step is reported and skipped,
/// or plainly for drops and command-line folders, where a failure ends the
/// listing and reaches the caller.
struct ListingSteps
{
    std::function<void(int label, const std::function<void()> &body)> step;
    std::function<bool(int label, const std::function<bool()> &condition)> test;

    static ListingSteps trapped(StepTrap &trap);
    static ListingSteps untrapped();
};

/// The one folder-tree listing: lists every listable file matching pattern
/// in folder and in every folder below it (breadth-first, see
/// GetSubDirectories2016), each path normalised, names starting with "~"
/// left out.
/// A folder whose listing fails goes into problems with the reason, and the
/// rest is listed: no failure ends the listing.
void listFolderTree(ImageList &list, const QString &folder, const QString &pattern, Prompts &prompts,
                    const ListingSteps &steps, QList<ListingProblem> &problems);

/// Shows what a listing left out, in one box: the count and the reasons, and
/// every path in the details. Shows nothing when nothing was left out.
void reportListingProblems(Prompts &prompts, const QString &appTitle, const QList<ListingProblem> &problems);

/// The file filter of the folder commands: an existing plain file whose
/// attribute word is not exactly 34 (hidden and archive, nothing else).
/// Throws when the attributes cannot be read.
bool isListableFile(const QString &path);
