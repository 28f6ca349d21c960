// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class ImageList;
class Prompts;
class SettingsStore;

/// The key of both directions of the sample-list scramble.
inline const QString SampleListKey = QStringLiteral("lanterns");

/// The question asked after the sample files were listed.
inline const QString kOpenSampleFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?");

/// Scrambles the UTF-8 bytes of text with key (codes 1 to 255, each byte
/// shifted by a key byte and wrapped by 255). The result holds one character
/// U+0001 to U+00FF per byte. Throws an overflow above 32767 bytes.
QString ScrambleText(const QString &text, const QString &key);
/// Undoes ScrambleText: takes one byte per character and decodes the result as UTF-8.
QString UnscrambleText(const QString &text, const QString &key);

/// The byte-level halves of the two above; both yield to window events once per byte.
QByteArray scrambleBytes(const QByteArray &bytes, const QByteArray &key);
QByteArray unscrambleBytes(const QByteArray &bytes, const QByteArray &key);

/// The sample folder beside the program, with its trailing "/".
QString sampleFolder(const QString &programFolder);

/// Lists the files of the sample folder and stores them, scrambled, under "Snapshot".
void BuildSampleList(SettingsStore &settings, const QString &programFolder);

/// Lists every stored sample file that still exists and is not listed yet,
/// then offers to open the sample folder in the file manager.
void LoadSampleFiles(ImageList &list, Prompts &prompts, SettingsStore &settings, const QString &programFolder,
                     const QString &appTitle);
