// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class ImageList;
class Prompts;
class StepTrap;

/// "Add Image File(s)": asks for files with the file dialog and appends them
/// to the list in the order the dialog returns them (the work of the
/// window's `PushButton1_Click`, whose trap it runs under).
void addImageFilesByDialog(ImageList &list, Prompts &prompts, const QString &appTitle, StepTrap &trap);
