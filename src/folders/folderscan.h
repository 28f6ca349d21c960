// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class Prompts;

/// An ordered list of folder paths, each ending in "/".
using FolderList = QStringList;

/// Extends folders with every folder below its entries, level by level
/// (breadth-first), leaving out symbolic links, unsafe names and folders that
/// cannot be listed. Yields to window events while it walks. Failures before
/// the first folder is entered, and after the walk, show the error report.
void GetSubDirectories2016(FolderList &folders, bool recurse, Prompts &prompts);

/// Something a listing had to leave out, and why, for the caller to report.
struct ListingProblem
{
    QString path;
    QString reason;
};

/// The names of the plain files directly in folder that match the wildcard
/// pattern ("*", "?", any letter case; "*" and "*.*" match every name), in the
/// order the file system gives them. A missing folder gives no names. Files
/// whose names are not valid UTF-8 cannot be carried by name through the
/// program: they are counted into problems, one entry for the folder.
QStringList ListFolderFiles(const QString &folder, const QString &pattern, QList<ListingProblem> *problems = nullptr);

/// True for an existing regular file (links followed) that can be opened for
/// reading; never blocks on a FIFO or a device, never raises.
bool IsPlainFile(const QString &path);

/// True when some character of name is a control code (below 32 or 127 to
/// 159) or "?".
bool IsUnsafeFolderName(const QString &name);

/// Case-insensitive wildcard match of one file name against a pattern.
bool matchesWildcard(const QString &name, const QString &pattern);
