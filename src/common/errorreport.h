// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "steptrap.h"

#include <QString>

class Prompts;
class RuntimeError;

/// The text of the error report box.
QString errorReportText(const QString &description, const QString &procedure, int label);

/// Shows the error report ("Application Error", warning icon, OK) and returns when it is closed.
void showErrorReport(Prompts &prompts, const RuntimeError &error, const QString &procedure, int label);

/// A step trap for a trapping procedure that reports through the prompts
/// (Prompts::reportError: the error report box in the window).
StepTrap reportingTrap(Prompts &prompts, const QString &procedure);
