// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "folders/folderscan.h"
#include "shrink/parallelbatch.h"

#include <QList>
#include <QString>

struct CommandLineRequest;

/// The files of a `--shrink` run and what happens to each, worked out before
/// anything is converted.
struct FilePlan
{
    /// The files to run, in list order; a file refused beforehand carries the reason.
    QList<BatchFile> files;
    /// Files whose copies are already up to date (--update), left as they are.
    int upToDate = 0;
    /// Files found through what was named, and those in this run's share (all of them without --shard).
    int total = 0;
    int listed = 0;
    /// Named paths that are missing, and what a folder's listing had to leave out.
    QList<ListingProblem> problems;
    /// Set when the run must not start at all: one line for the user (exit 2).
    QString error;
};

/// Lists what the request names (the paths on the command line, then the
/// names in --files-from), gives each file its output path below
/// outputFolder (mirrored, or --flat), takes the request's share (--shard),
/// leaves out the copies that are up to date (--update) and makes the
/// output folders the copies go into. `format` is the output format ("" keeps each file's).
FilePlan planFiles(const CommandLineRequest &request, const QString &outputFolder, const QString &format);

/// The names a --files-from list holds, each as the bytes it is written in;
/// empty entries are passed over. False with the reason when it cannot be read.
bool readNameList(const QString &listFile, bool nullSeparated, QStringList &names, QString &error);

/// Which of `count` files share index (1 to shares) takes: `owner[i]` is the
/// position that decides file i's share (the last file with its output
/// path, so that same-named files always run in one share).
QList<bool> shareOf(const QList<int> &owner, int index, int shares);
