// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <exception>

/// A run-time error with the classic error number and its description.
/// Helpers throw it; the step trap of a command catches it and reports it.
class RuntimeError : public std::exception
{
public:
    enum Number {
        InvalidCall = 5,
        Overflow = 6,
        OutOfMemory = 7,
        DivisionByZero = 11,
        TypeMismatch = 13,
        FileNotFound = 53,
        PermissionDenied = 70,
        PathFileAccess = 75,
        PathNotFound = 76,
        InvalidPicture = 481,
        DialogBufferTooSmall = 20476,
        IndexOutOfBounds = 35600,
    };

    RuntimeError(int number, QString description);
    explicit RuntimeError(Number number);

    int number() const { return m_number; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    /// The standard description of a classic error number ("" when unknown).
    static QString standardDescription(int number);
    /// Maps a system errno onto the classic numbers; isFolder picks 76 over 53 for ENOENT.
    static RuntimeError fromErrno(int err, bool isFolder = false);

private:
    int m_number;
    QString m_description;
    QByteArray m_what;
};
