// SPDX-License-Identifier: GPL-3.0-or-later
#include "runtimeerror.h"

#include <cerrno>
#include <cstring>

// m_what is built from m_description after the move, which works because it is declared after
// m_description; what() points into this object and is valid only while it lives.
RuntimeError::RuntimeError(int number, QString description)
    : m_number(number), m_description(std::move(description)), m_what(m_description.toUtf8())
{ }

RuntimeError::RuntimeError(Number number) : RuntimeError(number, standardDescription(number))
{ }

QString RuntimeError::standardDescription(int number)
{
    // Numbers not listed here, reachable through the int constructor, give an empty description.
    switch (number) {
    case InvalidCall: return QStringLiteral("Invalid procedure call or argument");
    case Overflow: return QStringLiteral("Overflow");
    case OutOfMemory: return QStringLiteral("Out of memory");
    case DivisionByZero: return QStringLiteral("Division by zero");
    case TypeMismatch: return QStringLiteral("Type mismatch");
    case FileNotFound: return QStringLiteral("File not found");
    case PermissionDenied: return QStringLiteral("Permission denied");
    case PathFileAccess: return QStringLiteral("Path/File access error");
    case PathNotFound: return QStringLiteral("Path not found");
    case InvalidPicture: return QStringLiteral("Invalid picture");
    case DialogBufferTooSmall: return QStringLiteral("The buffer at lpstrFile is too small");
    case IndexOutOfBounds: return QStringLiteral("Index out of bounds");
    }
    return QString();
}

RuntimeError RuntimeError::fromErrno(int err, bool isFolder)
{
    switch (err) {
    // fileAttributes passes isFolder when the path ends in "/", so a missing "x/" becomes 76 and a
    // missing "x" becomes 53.
    case ENOENT:
    case ENOTDIR: return RuntimeError(isFolder ? PathNotFound : FileNotFound);
    case EACCES:
    case EPERM:
    case EROFS: return RuntimeError(PermissionDenied);
    // Any other errno becomes 75 but keeps the system's own message as its description.
    default: return RuntimeError(PathFileAccess, QString::fromLocal8Bit(std::strerror(err)));
    }
}
