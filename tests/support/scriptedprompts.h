// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/prompts.h"

#include <QList>
#include <QStringList>
#include <functional>

/// Prompts for tests: replays queued answers and records everything shown.
/// With nothing queued, a message is answered OK (or No), and the input
/// prompt, the file dialog and the folder picker are cancelled.
class ScriptedPrompts : public Prompts
{
public:
    struct Shown
    {
        QString kind; // "message", "input", "files", "folder", "open"
        QString caption;
        QString text;
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QString details = {};
    };

    QList<Shown> shown;
    QList<Answer> messageAnswers;
    QStringList inputAnswers;
    /// Each entry is the list of paths picked in one showing; empty cancels.
    QList<QStringList> fileAnswers;
    QStringList folderAnswers;
    QList<OpenFilesRequest> fileRequests;
    /// When set, opening a folder fails with this reason, as where no file manager is installed.
    QString openFolderFailure;
    /// Called whenever something is shown, before it is answered.
    std::function<void(const Shown &)> onShow;

    Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) override;
    void messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon) override;
    QString inputText(const QString &caption, const QString &prompt, const QString &preset) override;
    QString openFiles(const OpenFilesRequest &request) override;
    QString browseForFolder(const QString &prompt, const QString &startFolder) override;
    void openFolder(const QString &folder) override;

    /// The texts of the messages shown, in order.
    QStringList messages() const;
    void clear();

private:
    void record(const Shown &item);
};
