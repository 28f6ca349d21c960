// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class Form1;

/// The start-up sequence of the main window, run before it is first shown.
void Form_Load(Form1 &form);

/// Applies the optional skin file "x/o.cjs" beside the program as a style sheet.
void ApplySkin(Form1 &form);

/// The product name shortened at word ends: at least one word goes, and then
/// more until it is no longer than 40 characters.
QString applicationTitle(const QString &productName);

/// The desktop folder followed by "/"; throws when the desktop is unknown.
QString DesktopFolder();
