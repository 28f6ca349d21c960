// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class Prompts;
class StepTrap;

/// The text of the "Help" message: the formats handled and where to ask for more.
QString helpMessageText();
/// The work of "Help" (`PushButton6_Click`, whose trap it runs under): shows the format help message.
void showHelpMessage(Prompts &prompts, const QString &appTitle, StepTrap &trap);
