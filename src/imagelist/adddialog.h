#pragma once

#include <QString>

class ImageList;
class Prompts;

/// "Add Image File(s)": asks for files with the file dialog and appends them
/// to the list in the order the dialog returns them.
void addImageFilesByDialog(ImageList &list, Prompts &prompts, const QString &appTitle);
