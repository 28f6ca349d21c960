#pragma once

#include <QString>
#include <array>

class SettingsStore;

/// Saves the four reduction options, "Option1" to "Option4", as True or False.
void saveOptionStates(SettingsStore &settings, const std::array<bool, 4> &selected);
/// Saves the N of the 1/N reduction exactly as typed.
void saveDivisorText(SettingsStore &settings, const QString &text);
