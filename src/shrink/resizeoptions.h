// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>

class Prompts;
class SettingsStore;

/// Saves the four reduction options, "Option1" to "Option4", as True or False.
void saveOptionStates(SettingsStore &settings, const std::array<bool, 4> &selected);
/// Saves the N of the 1/N reduction exactly as typed.
void saveDivisorText(SettingsStore &settings, const QString &text);

/// The percentage of the 1/N reduction: 1 / N x 100, rounded halves to even.
/// N is the text converted to a 16-bit integer. Throws type mismatch or
/// overflow for text that does not convert, division by zero for N = 0.
int percentFromDivisor(const QString &divisorText);

/// The check made when the N box loses the focus: shows "Must be a numeric
/// value." for text that is no number and returns false; nothing is changed.
bool checkDivisorText(Prompts &prompts, const QString &appTitle, const QString &text);
