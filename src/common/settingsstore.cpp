// SPDX-License-Identifier: GPL-3.0-or-later
#include "settingsstore.h"

#include "appinfo.h"
#include "paths.h"
#include "runtimeerror.h"

#include <sys/stat.h>

namespace {

/// What shows that a file was written anew: its identity, size and time.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};

    bool operator==(const FileStamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampOf(const QString &path)
{
    struct stat st;
    if (::stat(paths::native(path).constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace

SettingsStore::SettingsStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, appinfo::settingsOrganization, QString())
{ }

QString SettingsStore::read(const QString &key, const QString &defaultText) const
{
    const QString path = appinfo::settingsSection + QLatin1Char('/') + key;
    m_settings.sync();
    if (!m_settings.contains(path))
        return defaultText;
    const QVariant value = m_settings.value(path);
    // A hand-edited file may hold a list ("a, b"); read it back as its text.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1String(", "));
    return value.toString();
}

void SettingsStore::write(const QString &key, const QString &text)
{
    // QSettings::status() keeps the first error it ever met (a hand-edited
    // line it could not read, one write that failed), so it cannot judge this
    // write. Every write rewrites the whole file (a new file put in place):
    // a file left as it was is a write that failed.
    const FileStamp before = stampOf(m_settings.fileName());
    m_settings.setValue(appinfo::settingsSection + QLatin1Char('/') + key, text);
    m_settings.sync();
    if (stampOf(m_settings.fileName()) == before)
        throw RuntimeError(RuntimeError::PathFileAccess,
                           QStringLiteral("Cannot save the setting %1 to %2").arg(key, m_settings.fileName()));
}

bool toTruthValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = trimmed.toDouble(&isNumber);
    if (!isNumber)
        throw RuntimeError(RuntimeError::TypeMismatch);
    return number != 0.0;
}

QString truthText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
