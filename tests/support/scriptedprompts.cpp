// SPDX-License-Identifier: GPL-3.0-or-later
#include "scriptedprompts.h"

#include "common/runtimeerror.h"

// Every prompt passes through here, so shown holds all prompts in the order they appeared. onShow
// sees each one before any queued answer is taken.
void ScriptedPrompts::record(const Shown &item)
{
    shown.append(item);
    if (onShow)
        onShow(item);
}

// Queued answers are used first in, first out. With none queued, a Yes/No question gets No and any
// other buttons get Ok.
Prompts::Answer ScriptedPrompts::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    record({QStringLiteral("message"), caption, text, icon, buttons});
    if (!messageAnswers.isEmpty())
        return messageAnswers.takeFirst();
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

// Recorded as a message with Ok buttons. It still consumes a queued answer, so the queue stays
// aligned with the order of messages.
void ScriptedPrompts::messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon)
{
    record({QStringLiteral("message"), caption, text, icon, Buttons::Ok, details});
    if (!messageAnswers.isEmpty())
        messageAnswers.takeFirst();
}

QString ScriptedPrompts::inputText(const QString &caption, const QString &prompt, const QString &preset)
{
    // The preset is appended in brackets, so a test can check the suggested value. An empty string
    // stands for a cancelled input.
    record({QStringLiteral("input"), caption, prompt + QStringLiteral("\n[") + preset + QLatin1Char(']')});
    return inputAnswers.isEmpty() ? QString() : inputAnswers.takeFirst();
}

QString ScriptedPrompts::openFiles(const OpenFilesRequest &request)
{
    fileRequests.append(request);
    record({QStringLiteral("files"), request.title, request.filter});
    const QStringList picked = fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
    // The picked paths go through openFilesResult with the request's size limit. An empty pick, or
    // an empty queue, cancels.
    return openFilesResult(picked, request.maxFileSize);
}

QString ScriptedPrompts::browseForFolder(const QString &prompt, const QString &startFolder)
{
    record({QStringLiteral("folder"), prompt, startFolder});
    return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
}

void ScriptedPrompts::openFolder(const QString &folder)
{
    record({QStringLiteral("open"), QString(), folder});
    // The prompt is recorded before the throw, so a failed open still shows up in shown.
    if (!openFolderFailure.isEmpty())
        throw RuntimeError(RuntimeError::FileNotFound, openFolderFailure);
}

QStringList ScriptedPrompts::messages() const
{
    QStringList texts;
    for (const Shown &item : shown) {
        if (item.kind == QLatin1String("message"))
            texts << item.text;
    }
    return texts;
}

void ScriptedPrompts::clear()
{
    shown.clear();
    messageAnswers.clear();
    inputAnswers.clear();
    fileAnswers.clear();
    folderAnswers.clear();
    fileRequests.clear();
    // openFolderFailure is left as it is.
    onShow = nullptr;
}
