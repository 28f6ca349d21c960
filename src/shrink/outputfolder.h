#pragma once

#include <QString>

class SettingsStore;

/// Saves the output folder text exactly as it stands in the box.
void saveOutputFolderText(SettingsStore &settings, const QString &text);

#include <functional>

class Prompts;

/// The "..." button: picks the output folder with the folder picker, opening
/// on the folder picked last ("LastFolderDot"), and puts it in the box with a
/// trailing "/". Cancelling changes nothing.
void PushButton7_ClickHandler(Prompts &prompts, SettingsStore &settings,
                              const std::function<void(const QString &)> &setOutputFolderText);
