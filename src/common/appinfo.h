#pragma once

#include <QString>

/// Fixed facts about the program, kept in one place.
namespace appinfo {

inline const QString productName = QStringLiteral("Vellumdrop Software");
inline const QString settingsOrganization = QStringLiteral("Marrowick");
inline const QString settingsSection = QStringLiteral("Vellumdrop Software");
inline const QString supportEmail = QStringLiteral("support@vellumdrop.org");
inline const QString contactPage = QStringLiteral("https://vellumdrop.org/contact");
inline const QString version = QStringLiteral(VELLUMDROP_VERSION);

/// The procedure path of a window handler, as the error report quotes it.
inline QString formProcedure(const char *handler)
{
    return QStringLiteral("Quenfold2021/08/31.Form1.") + QLatin1String(handler);
}

/// The procedure path of a folder-scan routine, as the error report quotes it.
inline QString addFolderProcedure(const char *routine)
{
    return QStringLiteral("Harrowfen2021/08/31.AddFolder.") + QLatin1String(routine);
}

} // namespace appinfo
