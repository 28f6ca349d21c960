// SPDX-License-Identifier: GPL-3.0-or-later
#include "folderpicker.h"

#include "common/prompts.h"

QString BrowseForFolder(Prompts &prompts, const QString &prompt, const QString &startFolder)
{
    QString folder = prompts.browseForFolder(prompt, startFolder);
    // Strips every trailing "/" but stops at one character, so "/pics//" gives "/pics" while the
    // root "/" stays "/"; a cancelled "" passes through unchanged.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}
