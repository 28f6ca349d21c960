#pragma once

#include <QByteArrayView>
#include <QString>

/// The converter program's bytes, embedded in this executable at build time.
/// Defined by the small target vellumdrop_embeddedconverter (tests that do not
/// check the embedding read the same bytes from the built converter file).
QByteArrayView embeddedConverterBytes();

/// Yields to the window, then deletes the file. Never reports: a missing file
/// or one that cannot be deleted is passed over. Never deletes a folder.
void DeleteFileQuiet(const QString &path);

/// The converter file of one shrink run: put in place at its start, deleted
/// at its end. A file already at the converter's path is used only when it
/// is our own, private, unchanged copy; anything else there is replaced, or,
/// when it cannot be, the converter goes into a private folder instead.
class ConverterFile
{
public:
    ConverterFile() = default;
    ConverterFile(const ConverterFile &) = delete;
    ConverterFile &operator=(const ConverterFile &) = delete;

    /// The temporary folder followed by "/vellumdrop-convert", read afresh.
    static QString ConverterPath();

    /// Yields, then makes sure a trustworthy copy of bytes is in place and
    /// returns its path. Throws RuntimeError when no copy can be written.
    QString provide(QByteArrayView bytes);
    /// The path provide() returned, or "" before it.
    const QString &path() const { return m_path; }
    /// Deletes the copy (and the private folder, if one was made); never reports.
    void remove();

private:
    QString m_path;
    QString m_privateFolder;
};
