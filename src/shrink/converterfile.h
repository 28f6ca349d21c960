// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

/// The converter program's bytes, embedded in this executable at build time.
/// Defined by the small target vellumdrop_embeddedconverter (tests that do not
/// check the embedding read the same bytes from the built converter file).
QByteArrayView embeddedConverterBytes();

/// The converter of one shrink run, private to it: written once at its start
/// and gone at its end, so that no other run or user can remove or replace it
/// while it runs. It is an anonymous sealed in-memory file, run through its
/// descriptor; where the system offers none that may run, a fresh private
/// folder in the temporary folder holds it, and it is still run through the
/// descriptor it was checked on.
class ConverterFile
{
public:
    /// Where the copy is made: in memory first, or straight in a private folder.
    enum class Place { Memory, Folder };

    ConverterFile() = default;
    ConverterFile(const ConverterFile &) = delete;
    ConverterFile &operator=(const ConverterFile &) = delete;
    ~ConverterFile() { remove(); }

    /// Yields, then puts a checked copy of bytes in place and returns the path
    /// to start it by. Throws RuntimeError, with a reason a user can act on,
    /// when no copy that may run can be made.
    QString provide(QByteArrayView bytes, Place first = Place::Memory);
    /// The path provide() returned, or "" before it.
    const QString &path() const { return m_path; }
    /// The private folder, or "" when the copy lives in memory.
    const QString &folder() const { return m_folder; }
    /// Closes the copy and deletes the private folder, if one was made; never reports.
    void remove();

private:
    bool provideInMemory(QByteArrayView bytes);
    void provideInFolder(QByteArrayView bytes);

    int m_fd = -1;
    QString m_path;
    QString m_folder;
};
