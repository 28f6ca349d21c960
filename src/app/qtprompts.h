#pragma once

#include "common/prompts.h"

#include <QPointer>
#include <QWidget>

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
    QPointer<QWidget> m_owner;
};

/// A stop signal (SIGTERM, SIGINT, SIGHUP) ends the window program at once
/// while one of these boxes, or any other modal window, is open, even when a
/// run shows it (its closing "Done." box): the box would hold the run until
/// OK is pressed. Call after stopsignals::install().
void endAtOnceWhileModal();
