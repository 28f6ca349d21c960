// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

class Prompts;
class SettingsStore;

/// What the window and its commands need from the outside world; the program
/// and the tests each make their own.
struct AppContext
{
    Prompts &prompts;
    SettingsStore &settings;
    /// The folder of the program, without a trailing "/".
    QString programFolder;
    /// Ends the program at once (closing the window does this).
    std::function<void()> endProgram;
};
