#include "resizeoptions.h"

#include "app/settingsstore.h"

void saveOptionStates(SettingsStore &settings, const std::array<bool, 4> &selected)
{
    for (int i = 0; i < 4; ++i)
        settings.write(QStringLiteral("Option%1").arg(i + 1), truthText(selected[i]));
}

void saveDivisorText(SettingsStore &settings, const QString &text)
{
    settings.write(QStringLiteral("Text2"), text);
}
