// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "storedchoices.h"

#include <QSettings>
#include <QString>

/// The per-user store of remembered values: text values under the section
/// "Vellumdrop Software" of the "Marrowick" settings file. Every write is on
/// disk before it returns, because closing the window ends the program at once.
class SettingsStore
{
public:
    SettingsStore();

    /// The stored text (also when empty), or defaultText when the key is absent.
    QString read(const QString &key, const QString &defaultText) const;
    /// Creates or replaces the key; throws RuntimeError when the store cannot be written.
    void write(const QString &key, const QString &text);

    /// The stored text of a remembered value, or its default while it is absent.
    QString read(const StoredChoice &choice) const { return read(choice.key, choice.defaultText); }
    void write(const StoredChoice &choice, const QString &text) { write(choice.key, text); }

    QString fileName() const { return m_settings.fileName(); }

private:
    mutable QSettings m_settings;
};

/// Reads a stored truth value: "True"/"False" in any letter case, or a number
/// (0 false, any other true). Anything else throws a type-mismatch error.
bool toTruthValue(const QString &text);
/// The text form of a truth value: "True" or "False".
QString truthText(bool value);
