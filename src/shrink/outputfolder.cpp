#include "outputfolder.h"

#include "app/settingsstore.h"

void saveOutputFolderText(SettingsStore &settings, const QString &text)
{
    settings.write(QStringLiteral("Text1"), text);
}

#include "app/appinfo.h"
#include "app/errorreport.h"
#include "folders/folderpicker.h"

void PushButton7_ClickHandler(Prompts &prompts, SettingsStore &settings,
                              const std::function<void(const QString &)> &setOutputFolderText)
{
    StepTrap trap = reportingTrap(prompts, appinfo::formProcedure("PushButton7_Click"));
    QString lastFolder;
    QString picked;
    trap.step(100, [&] { lastFolder = settings.read(QStringLiteral("LastFolderDot"), QString()); });
    trap.step(100, [&] { picked = BrowseForFolder(prompts, kFolderPrompt, lastFolder); });
    if (trap.test(102, [&] { return picked.isEmpty(); }))
        return;
    bool needsSeparator = true;
    trap.step(104, [&] {
        lastFolder = picked;
        settings.write(QStringLiteral("LastFolderDot"), picked);
    });
    trap.step(104, [&] { needsSeparator = !picked.endsWith(QLatin1Char('/')); });
    if (needsSeparator)
        trap.step(106, [&] { setOutputFolderText(picked + QLatin1Char('/')); });
    else
        trap.step(108, [&] { setOutputFolderText(picked); });
}
