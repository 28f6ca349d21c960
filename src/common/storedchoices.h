// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

/// One remembered value: its key in the settings store and the text read
/// while the key is absent.
struct StoredChoice
{
    QString key;
    QString defaultText;
};

/// Every value the program remembers between runs, in one place, so that
/// start-up, the window's handlers and the command line read and write the
/// same keys with the same defaults.
namespace stored {

/// The output folder box. Absent, it reads as the desktop folder, which is
/// only known at run time: readers pass it in.
inline const QString outputFolderKey = QStringLiteral("Text1");
/// The N of the 1/N reduction, as typed.
inline const StoredChoice divisor{QStringLiteral("Text2"), QStringLiteral("8")};
/// The four reduction options as truth values; the first one is chosen until
/// something is stored.
inline const std::array<StoredChoice, 4> options{{
    {QStringLiteral("Option1"), QStringLiteral("1")},
    {QStringLiteral("Option2"), QStringLiteral("0")},
    {QStringLiteral("Option3"), QStringLiteral("0")},
    {QStringLiteral("Option4"), QStringLiteral("0")},
}};
/// The extension last asked for by "Add All File(s) In Folder".
inline const StoredChoice extension{QStringLiteral("Extension"), QStringLiteral("jpg")};
/// The folder last picked by "Add All File(s) In Folder".
inline const StoredChoice lastListFolder{QStringLiteral("LastFolder"), QString()};
/// The folder last picked with the output folder's "..." button.
inline const StoredChoice lastOutputFolder{QStringLiteral("LastFolderDot"), QString()};
/// The scrambled list of sample files. Start-up rebuilds it while it reads
/// empty; loading the samples reads "False" while it is absent.
inline const StoredChoice sampleList{QStringLiteral("Snapshot"), QString()};
inline const QString sampleListWhenLoading = QStringLiteral("False");

} // namespace stored
