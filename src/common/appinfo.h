// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "copyrightnotice.h"

#include <QString>

/// Fixed facts about the program, kept in one place.
namespace appinfo {

// Form_Load shows this as the window title, and applicationTitle shortens it at word ends into the
// title the prompts use.
inline const QString productName = QStringLiteral("Vellumdrop Software");
inline const QString settingsOrganization = QStringLiteral("Marrowick");
inline const QString settingsSection = QStringLiteral("Vellumdrop Software");
inline const QString supportEmail = QStringLiteral("support@vellumdrop.org");
// The help message ends with this page.
inline const QString contactPage = QStringLiteral("https://vellumdrop.org/contact");
inline const QString homePage = QStringLiteral("https://vellumdrop.org");
// VELLUMDROP_VERSION must be defined at build time as a string literal, since QStringLiteral needs
// a literal.
inline const QString version = QStringLiteral(VELLUMDROP_VERSION);
// The notice text is read as UTF-8 when the program starts.
inline const QString copyrightNotice = QString::fromUtf8(copyrightnotice::text);

} // namespace appinfo
