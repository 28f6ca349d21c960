#pragma once

#include <QString>

class ImageList;
class Prompts;
class SettingsStore;
class BusyState;

/// "Add All File(s) In Folder": asks for an extension and a folder, then lists
/// every file with that extension in the folder and in every folder below it.
/// Keeps the folder picked last for the life of the window.
class AddAllInFolder
{
public:
    struct Window
    {
        ImageList &list;
        BusyState &busy;
        Prompts &prompts;
        SettingsStore &settings;
        const QString &appTitle;
    };

    /// `PushButton3_Click`: every step is trapped and reported, then skipped.
    void run(const Window &window);

    const QString &lastFolder() const { return m_lastFolder; }

private:
    QString m_lastFolder;
};

/// The input prompt of "Add All File(s) In Folder".
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");

/// The file filter of the folder commands: an existing plain file whose
/// attribute word is not exactly 34 (hidden and archive, nothing else).
/// Throws when the attributes cannot be read.
bool isListableFile(const QString &path);
