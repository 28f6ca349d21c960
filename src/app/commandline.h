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
    /// Files and folders, made absolute, in the order given.
    QStringList paths;
    QString error;
};

/// Reads the arguments (without the program name). "--" ends the options.
CommandLineRequest parseCommandLine(const QStringList &arguments);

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
