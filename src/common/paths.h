// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

/// File and path helpers shared by every subsystem. Paths use "/" as separator.
namespace paths {

/// Attribute bits as the rest of the program understands them.
enum Attribute : int {
    ReadOnly = 1,
    Hidden = 2,
    System = 4,
    Directory = 16,
    Archive = 32,
    ReparsePoint = 1024,
};

/// Collapses doubled separators in one left-to-right pass; a leading run of
/// separators becomes exactly one.
QString NormalizePath(const QString &path);

/// The text after the last "/", or the whole text when it holds none.
QString FileNameFromPath(const QString &path);

/// True when the path's date and time can be read; never raises.
bool FileExists(const QString &path);

/// True when the path exists and is a folder (a trailing "/" is allowed); never raises.
bool IsFolder(const QString &path);

/// The attribute word of a path (the link itself for a symbolic link).
/// Throws RuntimeError 53/76/70 when it cannot be read.
int fileAttributes(const QString &path);

/// The path in the file system's own byte encoding, for system calls. The
/// bytes that fromNative() carried as lone surrogates are given back as they were.
QByteArray native(const QString &path);

/// A name or path as the file system holds it: UTF-8 is read as text, and
/// each byte that is not UTF-8 is carried as the lone surrogate U+DC80 + byte
/// (as Python's "surrogateescape"), so that native() gives back the very bytes.
QString fromNative(const QByteArray &bytes);

/// The folder of the running program, without a trailing "/".
QString programFolder();

/// The user's temporary folder, read afresh: TMPDIR when it names a folder we
/// may write in, otherwise "/tmp", as other Linux programs fall back.
QString temporaryFolder();

/// The one rule for a name in a folder: folder + "/" + name, without a
/// second "/" when the folder already ends in one.
inline QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace paths
