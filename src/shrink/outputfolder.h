#pragma once

#include <QString>

class SettingsStore;

/// Saves the output folder text exactly as it stands in the box.
void saveOutputFolderText(SettingsStore &settings, const QString &text);
