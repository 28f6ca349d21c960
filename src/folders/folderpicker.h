// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class Prompts;

/// The one folder chooser: shows the folder picker with the prompt, opening on
/// startFolder (when it exists). Returns the picked folder without a trailing
/// "/" (the root as "/"), or "" when the user cancelled.
QString BrowseForFolder(Prompts &prompts, const QString &prompt, const QString &startFolder);

/// The prompt every caller shows.
inline const QString kFolderPrompt = QStringLiteral("Please select folder:");
