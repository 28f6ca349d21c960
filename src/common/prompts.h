// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class RuntimeError;

/// What the add-files dialog is asked to show.
struct OpenFilesRequest
{
    /// The flag bits the request carries, with the classic dialog's values.
    enum Flag : int {
        ReadOnlyBox = 0x1,
        MultipleFiles = 0x200,
        ExplorerStyle = 0x80000,
        LongNames = 0x200000,
    };

    QString fileName;
    int flags = 0;
    QString title;
    /// Filter in the "description|patterns|" form, patterns separated by ";".
    QString filter;
    /// Room for the folder and every picked name, terminators included.
    int maxFileSize = 30000;
};

/// Everything that asks the user something: message boxes, the input prompt,
/// the file dialog, the folder picker and opening a folder in the file manager.
/// The program uses the Qt implementation; tests use a scripted one.
class Prompts
{
public:
    enum class Icon { None, Warning, Question, Information };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~Prompts() = default;

    virtual Answer message(const QString &caption, const QString &text, Icon icon = Icon::None,
                           Buttons buttons = Buttons::Ok) = 0;
    /// A message whose text stays short, with a longer text the user can
    /// scroll through, select and copy (only an OK button).
    virtual void messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon) = 0;
    /// The typed text, or "" when the user cancelled.
    virtual QString inputText(const QString &caption, const QString &prompt, const QString &preset) = 0;
    /// "" when cancelled; one full path; or the folder, then every picked name,
    /// separated by NUL. Throws RuntimeError 20476 when that does not fit the buffer.
    virtual QString openFiles(const OpenFilesRequest &request) = 0;
    /// The picked folder without a trailing "/" (the root as "/"), or "" when cancelled.
    virtual QString browseForFolder(const QString &prompt, const QString &startFolder) = 0;
    /// Shows a folder in the desktop's file manager. Throws RuntimeError,
    /// with the reason, when no program on the computer can open a folder.
    virtual void openFolder(const QString &folder) = 0;
    /// Tells the user that a trapped step failed. By default this is the error
    /// report box; a terminal gets one line instead.
    virtual void reportError(const RuntimeError &error, const QString &procedure, int label);
};

/// Puts picked paths in the dialog's result form; throws 20476 when it would
/// not fit maxFileSize characters.
QString openFilesResult(const QStringList &paths, int maxFileSize);

/// The name patterns of a "description|patterns|" filter.
QStringList filterPatterns(const QString &filter);

/// A "description|patterns|" filter as a Qt name filter, "Description (p1 p2)",
/// with every letter of the patterns matching either case ("*.jpg" ->
/// "*.[jJ][pP][gG]"): the GTK and portal dialogs match patterns case-sensitively
/// and take no option against it, and cameras write IMG_0001.JPG. Qt takes the
/// last bracketed group as the patterns, so the description may show its own
/// ("All Pictures (*.bmp;*.jpg)") for a dialog that hides the matching ones.
QString anyCaseNameFilter(const QString &filter);
