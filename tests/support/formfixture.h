// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/appcontext.h"
#include "app/form1.h"
#include "common/settingsstore.h"
#include "scriptedprompts.h"

#include <memory>

/// A main window wired to scripted prompts, the test's settings and a chosen
/// program folder (by default the built program's own folder).
struct FormFixture
{
    explicit FormFixture(const QString &programFolder = QStringLiteral(VELLUMDROP_BIN_DIR))
        : context{prompts, settings, programFolder, [this] { ++endProgramCalls; }},
          form(std::make_unique<Form1>(context))
    { }

    /// Runs the start-up sequence and shows the window (offscreen).
    Form1 &start()
    {
        form->load();
        form->showCentered();
        return *form;
    }

    ScriptedPrompts prompts;
    SettingsStore settings;
    int endProgramCalls = 0;
    AppContext context;
    std::unique_ptr<Form1> form;
};
