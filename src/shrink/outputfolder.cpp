#include "outputfolder.h"

#include "app/settingsstore.h"

void saveOutputFolderText(SettingsStore &settings, const QString &text)
{
    settings.write(QStringLiteral("Text1"), text);
}
