#include "settingsstore.h"

#include "appinfo.h"
#include "runtimeerror.h"

SettingsStore::SettingsStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, appinfo::settingsOrganization, QString())
{
}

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
    m_settings.setValue(appinfo::settingsSection + QLatin1Char('/') + key, text);
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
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
