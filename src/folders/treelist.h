// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "folderscan.h"

#include <QList>
#include <QString>

/// A file below a folder named on the command line: its path, and its path
/// relative to that folder (the path its reduced copy gets below the output).
struct TreeFile
{
    QString path;
    QString relative;
};

/// Every regular file below folder (symbolic links to files followed), for
/// the command line, in the byte order of the relative paths (as `ls` sorts
/// under LC_ALL=C), so that the order is the same on every file system.
/// Names are taken as the bytes they are (paths::fromNative). Left out as the
/// window's listing leaves them out: hidden files and folders (a name
/// starting with "."), names starting with "~", symbolic links to folders,
/// the mount points of kernel pseudo file systems (proc, sysfs), and FIFOs
/// and devices. A folder that cannot be listed, or that is left out for a
/// name holding a control character, goes into problems with the reason.
QList<TreeFile> listTreeFiles(const QString &folder, QList<ListingProblem> &problems);
