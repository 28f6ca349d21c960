// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct ProcessOutcome;

/// How every file of a run is converted. The window's run only ever sets the
/// percentage; the command line can ask for a box, a format, a quality and stripping.
struct ConversionChoice
{
    int percent = 0;
    int boxWidth = 0; ///< with boxHeight: fit inside this box instead of the percentage
    int boxHeight = 0;
    QString format; ///< "jpg", "png" or "webp"; empty keeps each source's format
    int quality = 0; ///< 1 to 100; 0 leaves it to the converter
    bool strip = false;
    bool keepDates = false; ///< the copy takes the source's access and modification times
};

/// The arguments the converter is given for one file.
QStringList converterArguments(const ConversionChoice &choice, const QString &outputPath, const QString &inputPath);

/// The output's file name: the source's, with the extension of the chosen
/// format when the source's name does not already end in one of it.
QString outputFileName(const QString &input, const QString &format);

/// The output path: the folder text, a "/" when it does not end in one, and the output's file name.
QString outputPathFor(const QString &folderText, const QString &input, const QString &format);

/// The listed files by identity (device and inode), so that no output may
/// land on one of them, whatever spelling or link leads there.
class ListedSources
{
public:
    explicit ListedSources(const QStringList &paths);
    /// Why writing this output would destroy a listed file, or "" when it would not.
    QString clash(const QString &input, const QString &output) const;

private:
    QHash<QPair<quint64, quint64>, QString> m_sources;
};

/// The outputs a run has written, by where they lie: a later file of the same
/// name replaces an earlier one's output, as the window's run does, and the
/// earlier file then counts as not shrunk, with replacedReason().
class WrittenOutputs
{
public:
    /// Notes that the file at position wrote output; returns the position of
    /// the earlier file whose output it replaced, or 0. Given the input, the
    /// same source written again (listed twice, or met again after a move)
    /// replaces nothing: its output is still its own.
    int record(int position, const QString &output, const QString &input = QString());

private:
    struct Writer
    {
        int position = 0;
        QString source; ///< the input's identity, "" when not given
    };
    QHash<QString, Writer> m_writers;
};

/// The files a run set out to shrink, as listed when it started, matched with
/// the conversions it made. The window's run reads the list by position while
/// the list may be reordered, so one file can be met twice and another never:
/// each listed file is counted once, and one never met is reported.
class RunLedger
{
public:
    explicit RunLedger(const QStringList &listed);

    /// The entry (1-based) a conversion of input read at position stands
    /// for: the file listed there at the start when it is that one and not
    /// yet met, else the first listing of the same path not yet met, else the
    /// entry this path was last met as (a second conversion of one file). A
    /// path not listed at the start (added, then dragged into the run) gets
    /// an entry of its own.
    int meet(int position, const QString &input);
    /// True when the entry's file was met before the last meet() that returned it.
    bool metAgain(int entry) const { return m_entries.at(entry - 1).meetings > 1; }
    bool met(int entry) const { return m_entries.at(entry - 1).meetings > 0; }
    QString path(int entry) const { return m_entries.at(entry - 1).path; }
    /// Where the entry's file stood: its place at the start, or where it was met.
    int position(int entry) const { return m_entries.at(entry - 1).position; }
    int size() const { return int(m_entries.size()); }

private:
    struct Entry
    {
        QString path;
        int position = 0;
        int meetings = 0;
    };
    QList<Entry> m_entries;
    QHash<QString, int> m_lastMetByPath;
};

/// Why a file listed at the start of a run was never converted: the list was
/// reordered under the run, which read another file at its place.
QString movedReason();

/// Why an earlier file counts as not shrunk when the later one replaced its output.
QString replacedReason(const QString &laterInput);

/// A reason without what is particular to one file (the path it names), so
/// that a summary can give each kind of failure once, with its count.
QString reasonGroup(const QString &reason);

/// What went wrong with one conversion, in words for the user; "" when the
/// converter wrote the output.
QString converterFailure(const ProcessOutcome &outcome, int result, const QString &input, const QString &output);

/// Removes the temporary file a converter that did not end by itself (crashed, killed, or
/// stopped) may have left beside the output; it removes its own on everything it can catch.
void removeConverterLeftover(const ProcessOutcome &outcome, const QString &output);

/// What the converter noted about a file it wrote (for example transparency put on white), or "".
QString converterNote(const ProcessOutcome &outcome, const QString &input);
