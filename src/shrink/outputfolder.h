// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class Prompts;
class SettingsStore;
class StepTrap;

/// Saves the output folder text exactly as it stands in the box.
void saveOutputFolderText(SettingsStore &settings, const QString &text);

/// The work of the "..." button (`PushButton7_Click`, whose trap it runs
/// under): picks the output folder with the folder picker, opening on the
/// folder picked last, and puts it in the box with a trailing "/".
/// Cancelling changes nothing.
void pickOutputFolder(Prompts &prompts, SettingsStore &settings,
                      const std::function<void(const QString &)> &setOutputFolderText, StepTrap &trap);
