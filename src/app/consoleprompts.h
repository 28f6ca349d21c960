// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/prompts.h"

#include <QTextStream>

/// Text made safe to print on a terminal, as `ls -b` shows names: control
/// characters (C0, DEL, C1) as backslash escapes, and the backslash doubled,
/// so a file name cannot move the cursor, clear the screen or retitle the window.
/// A byte of a name that is not UTF-8 (see paths::fromNative) is shown in octal too.
QString terminalText(const QString &text);

/// Prompts for the command-line batch: messages are printed, a failed step
/// is one line on the error stream, and nothing that needs an answer is ever asked.
class ConsolePrompts : public Prompts
{
public:
    ConsolePrompts(QTextStream &out, QTextStream &err) : m_out(out), m_err(err) { }

    Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) override;
    /// Prints the text only: the command line has already named every file.
    void messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon) override;
    QString inputText(const QString &, const QString &, const QString &) override { return QString(); }
    QString openFiles(const OpenFilesRequest &) override { return QString(); }
    QString browseForFolder(const QString &, const QString &) override { return QString(); }
    void openFolder(const QString &) override { }
    void reportError(const RuntimeError &error, const QString &procedure, int label) override;

private:
    QTextStream &m_out;
    QTextStream &m_err;
};
