// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// What the program was asked to do on its command line.
struct CommandLineRequest
{
    enum class Mode { Window, Shrink, Help, Version, UsageError };

    Mode mode = Mode::Window;
    /// "1/2", "1/3", "1/4" or "1/N"; empty means the saved choice.
    QString to;
    /// Empty means the saved output folder.
    QString output;
    /// How many converters run at once; 0 means one per processor this process may use.
    int jobs = 0;
    /// --fit WxH, or --long-edge N as N x N; 0 when neither was given.
    int boxWidth = 0;
    int boxHeight = 0;
    /// "jpg", "png" or "webp"; empty keeps each file's format.
    QString format;
    /// 1 to 100; 0 leaves it to the converter.
    int quality = 0;
    bool strip = false;
    /// --flat: every copy straight into the output folder, as the window writes them.
    bool flat = false;
    /// --update: a copy at least as new as its source is left as it is.
    bool update = false;
    /// --keep-dates: a copy takes its source's access and modification times.
    bool keepDates = false;
    /// --quiet: only the files not shrunk and the summary are printed.
    bool quiet = false;
    /// --files-from: a file naming more files and folders ("-": standard input).
    QString filesFrom;
    /// --null: the names in that list end with NUL bytes rather than newlines.
    bool nullSeparated = false;
    /// --shard K/N: only the K-th of N equal shares of the list; 0/0 when not given.
    int shardIndex = 0;
    int shardCount = 0;
    /// Files and folders, made absolute, in the order given.
    QStringList paths;
    QString error;
};

/// Reads the arguments (without the program name). "--" ends the options.
/// Values that cannot work are refused here, before anything runs, with one
/// line that says what is allowed.
CommandLineRequest parseCommandLine(const QStringList &arguments);

/// The percentage of a "--to 1/N" value, or 0 when it cannot shrink.
int percentOfFraction(const QString &to);

/// The number of processors this process may run on (its affinity mask), at least 1.
int usableProcessors();

/// The text of --help and of --version.
QString usageText();
QString versionText();

class ImageList;
class Prompts;
struct ListingProblem;

/// Adds the files and folders named on the command line to the list exactly
/// as a drop would. Returns the paths that do not exist; they are not added.
/// What a folder's listing left out is appended to problems, when given.
QStringList addCommandLinePaths(ImageList &list, const QStringList &paths, Prompts &prompts,
                                QList<ListingProblem> *problems = nullptr);
