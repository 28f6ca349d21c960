// SPDX-License-Identifier: GPL-3.0-or-later
#include "outputfolder.h"

#include "common/settingsstore.h"
#include "common/steptrap.h"
#include "folders/folderpicker.h"

void saveOutputFolderText(SettingsStore &settings, const QString &text)
{
    // Written exactly as typed, with no trailing "/" added, unlike pickOutputFolder.
    settings.write(stored::outputFolderKey, text);
}

void pickOutputFolder(Prompts &prompts, SettingsStore &settings,
                      const std::function<void(const QString &)> &setOutputFolderText, StepTrap &trap)
{
    QString lastFolder;
    QString picked;
    trap.step(100, [&] { lastFolder = settings.read(stored::lastOutputFolder); });
    trap.step(100, [&] { picked = BrowseForFolder(prompts, kFolderPrompt, lastFolder); });
    // An empty pick means the picker was cancelled. The function returns before the settings or
    // the box are touched.
    if (trap.test(102, [&] { return picked.isEmpty(); }))
        return;
    bool needsSeparator = true;
    // The folder is remembered before a separator is added, so the picker next opens on the path
    // exactly as it returned it.
    trap.step(104, [&] {
        lastFolder = picked;
        settings.write(stored::lastOutputFolder, picked);
    });
    // "/data/out" is put in the box as "/data/out/". A path already ending in "/" goes in
    // unchanged, so it never gets a doubled slash.
    trap.step(104, [&] { needsSeparator = !picked.endsWith(QLatin1Char('/')); });
    if (needsSeparator)
        trap.step(106, [&] { setOutputFolderText(picked + QLatin1Char('/')); });
    else
        trap.step(108, [&] { setOutputFolderText(picked); });
}
