// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/prompts.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

/// Prompts shown with Qt's own dialogs, owned by the main window.
class QtPrompts : public Prompts
{
public:
    explicit QtPrompts(QWidget *owner = nullptr) : m_owner(owner) { }
    void setOwner(QWidget *owner) { m_owner = owner; }

    Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) override;
    void messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon) override;
    QString inputText(const QString &caption, const QString &prompt, const QString &preset) override;
    QString openFiles(const OpenFilesRequest &request) override;
    QString browseForFolder(const QString &prompt, const QString &startFolder) override;
    void openFolder(const QString &folder) override;

private:
    /// The window boxes are centred on: the owner once it is shown, else none,
    /// so that a box raised while the window is still being prepared (an error
    /// report at start-up) stands in the middle of the screen, not at its corner.
    QWidget *shownOwner() const;

    QPointer<QWidget> m_owner;
};

/// Sets the add-files dialog up for the request. Its filter entry reads as the
/// request's description, patterns included, while the patterns it matches
/// with are those same patterns in any letter case.
void prepareOpenFilesDialog(QFileDialog &dialog, const OpenFilesRequest &request);

/// A stop signal (SIGTERM, SIGINT, SIGHUP) ends the window program at once
/// while one of these boxes, or any other modal window, is open, even when a
/// run shows it (its closing "Done." box): the box would hold the run until
/// OK is pressed. Call after stopsignals::install().
void endAtOnceWhileModal();
