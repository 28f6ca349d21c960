// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchrules.h"

#include "processrunner.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "converter/exitcodes.h"
#include "converter/tempname.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reasons that name a second file, for reasonGroup().
const QString kReplacedStart = QStringLiteral("replaced by the later ");
// reasonGroup() matches both prefixes again, so the texts built from them in clash() and
// replacedReason() must keep starting with them.
const QString kClashStart = QStringLiteral("the output file would replace the listed image ");

using FileId = QPair<quint64, quint64>;

bool fileId(const QString &path, FileId &id)
{
    struct stat st;
    // stat() follows links, so a link and its target give one device and inode pair; an empty or
    // unreadable path leaves id untouched and returns false.
    if (path.isEmpty() || ::stat(paths::native(path).constData(), &st) != 0)
        return false;
    id = {quint64(st.st_dev), quint64(st.st_ino)};
    return true;
}

// Two spellings of one file, or a link to it, are one source.
QString sourceIdentity(const QString &path)
{
    FileId id;
    // A path that cannot be read with stat() stands for itself, so two spellings of a missing file
    // stay two sources.
    if (fileId(path, id))
        return QStringLiteral("%1:%2").arg(id.first).arg(id.second);
    return path;
}

// The converter passes on the system's own words ("No such file or
// directory"); a reason follows "FILE: " in a sentence, in lower case like
// every other one. A leading abbreviation ("JPEG") stays as it is.
QString asReason(QString words)
{
    // Example: "No such file" becomes "no such file", while "JPEG data bad" keeps its capital
    // because its second letter is upper case too; a one-letter text stays as it is.
    if (words.size() > 1 && words.at(0).isUpper() && words.at(1).isLower())
        words[0] = words.at(0).toLower();
    return words;
}

// The reason in the converter's own words: its last stderr line without the
// program's name and the "cannot shrink FILE: " before the reason.
QString converterWords(const QByteArray &standardError, const QString &input)
{
    QString line = paths::fromNative(standardError).trimmed().section(QLatin1Char('\n'), -1).trimmed();
    const QString linePrefix = QString::fromLatin1(kLinePrefix);
    if (!line.startsWith(linePrefix))
        return asReason(line);
    line = line.mid(linePrefix.size());
    const QString fileLead = QString::fromLatin1(kCannotShrink) + input + QStringLiteral(": ");
    // The file lead is removed only when it names this exact input; otherwise everything after the
    // program's prefix is kept.
    return asReason(line.startsWith(fileLead) ? line.mid(fileLead.size()) : line);
}

/// The extensions each format is known by, the first being the one given to a renamed file.
QStringList extensionsOf(const QString &format)
{
    if (format == QLatin1String("jpg"))
        return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe")};
    return {format};
}

} // namespace

QStringList converterArguments(const ConversionChoice &choice, const QString &outputPath, const QString &inputPath)
{
    QStringList arguments;
    // A box wins over the percentage when boxWidth is positive; the percentage is given for both
    // sides, so 50 yields "-resize 50% 50%". A zero quality and an empty format add nothing.
    if (choice.boxWidth > 0) {
        arguments << QStringLiteral("-fit") << QString::number(choice.boxWidth) << QString::number(choice.boxHeight);
    } else {
        const QString size = QString::number(choice.percent) + QLatin1Char('%');
        arguments << QStringLiteral("-resize") << size << size;
    }
    if (!choice.format.isEmpty())
        arguments << QStringLiteral("-format") << choice.format;
    if (choice.quality > 0)
        arguments << QStringLiteral("-q") << QString::number(choice.quality);
    if (choice.strip)
        arguments << QStringLiteral("-strip");
    if (choice.keepDates)
        arguments << QStringLiteral("-keep-dates");
    // The input last: the converter takes its last argument as the input, whatever it looks like.
    arguments << QStringLiteral("-o") << outputPath << inputPath;
    return arguments;
}

// Examples with format "jpg": "a.JPEG" stays as it is (extensions compare without case), "a.png"
// becomes "a.jpg", and "a" becomes "a.jpg".
QString outputFileName(const QString &input, const QString &format)
{
    const QString name = paths::FileNameFromPath(input);
    if (format.isEmpty())
        return name;
    const QStringList extensions = extensionsOf(format);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name that is all extension (".jpg") or has none keeps what it has and gains one.
    if (dot > 0 && extensions.contains(name.mid(dot + 1), Qt::CaseInsensitive))
        return name;
    return (dot > 0 ? name.left(dot) : name) + QLatin1Char('.') + extensions.first();
}

QString outputPathFor(const QString &folderText, const QString &input, const QString &format)
{
    return paths::joinPath(folderText, outputFileName(input, format));
}

ListedSources::ListedSources(const QStringList &paths)
{
    // Only the first listed path of each file is kept, so clash() names the earliest spelling;
    // paths that cannot be read with stat() are left out.
    for (const QString &path : paths) {
        FileId id;
        if (fileId(path, id) && !m_sources.contains(id))
            m_sources.insert(id, path);
    }
}

QString ListedSources::clash(const QString &input, const QString &output) const
{
    FileId outputId;
    // An output that does not exist yet, or that is not a listed file, clashes with nothing.
    if (!fileId(output, outputId) || !m_sources.contains(outputId))
        return QString();
    FileId inputId;
    if (fileId(input, inputId) && inputId == outputId)
        return QStringLiteral(
            "the output file would be the image itself (the output folder is the image's own folder)");
    return kClashStart + m_sources.value(outputId);
}

int WrittenOutputs::record(int position, const QString &output, const QString &input)
{
    // canonicalFilePath() is empty for a file that does not exist, so the raw output text is the
    // key then; once the file exists, other spellings of it share one key.
    const QString canonical = QFileInfo(output).canonicalFilePath();
    const QString key = canonical.isEmpty() ? output : canonical;
    const QString source = input.isEmpty() ? QString() : sourceIdentity(input);
    const Writer earlier = m_writers.value(key);
    // The latest writer replaces the earlier one, so a third writer of one output is compared with
    // the second, not the first.
    m_writers.insert(key, {position, source});
    if (!source.isEmpty() && earlier.source == source)
        return 0;
    // A missing key gives a default Writer, so the first write to an output returns 0.
    return earlier.position;
}

RunLedger::RunLedger(const QStringList &listed)
{
    for (qsizetype i = 0; i < listed.size(); ++i)
        m_entries.append({listed.at(i), int(i + 1), 0});
}

// Example: listed [A, B] and B moved to the top; reading B at position 1 misses entry 1 (path A)
// and finds entry 2. Reading B again at position 2 finds no unmet B and falls back to entry 2, now
// met twice, while entry 1 stays unmet.
int RunLedger::meet(int position, const QString &input)
{
    // Every match counts a meeting and records the entry as this path's latest, for the fallback
    // below.
    auto take = [&](int entry) {
        ++m_entries[entry - 1].meetings;
        m_lastMetByPath.insert(input, entry);
        return entry;
    };
    if (position >= 1 && position <= size()) {
        const Entry &there = m_entries.at(position - 1);
        if (there.meetings == 0 && there.path == input)
            return take(position);
    }
    for (int entry = 1; entry <= size(); ++entry) {
        const Entry &candidate = m_entries.at(entry - 1);
        if (candidate.meetings == 0 && candidate.path == input)
            return take(entry);
    }
    if (const int again = m_lastMetByPath.value(input, 0))
        return take(again);
    m_entries.append({input, position, 0});
    return take(size());
}

QString movedReason()
{
    return QStringLiteral("moved in the list during the run");
}

QString replacedReason(const QString &laterInput)
{
    return kReplacedStart + laterInput + QStringLiteral(" of the same name");
}

QString reasonGroup(const QString &reason)
{
    if (reason.startsWith(kReplacedStart))
        return QStringLiteral("replaced by a later file of the same name");
    if (reason.startsWith(kClashStart))
        return QStringLiteral("the output file would replace a listed image");
    return reason;
}

QString converterFailure(const ProcessOutcome &outcome, int result, const QString &input, const QString &output)
{
    // The checks run in order: a stop outranks a start failure, a crash and the exit code, and a
    // missing output is checked only after a clean exit.
    if (outcome.stopped)
        return QStringLiteral("the run was stopped");
    if (!outcome.started) {
        // The result carries the start error offset by kStartFailureBase; subtracting it gives the
        // number standardDescription() turns into words.
        const int number = result - kStartFailureBase;
        return QStringLiteral("the converter could not be started (%1)").arg(RuntimeError::standardDescription(number));
    }
    if (outcome.crashed)
        return QStringLiteral("the converter stopped unexpectedly");
    if (outcome.exitCode != ExitOk) {
        // The converter's own words come first, then the known meaning of its exit code, then the
        // bare number.
        const QString words = converterWords(outcome.standardError, input);
        if (!words.isEmpty())
            return words;
        if (const char *meaning = exitCodeMeaning(outcome.exitCode))
            return QString::fromLatin1(meaning);
        return QStringLiteral("the converter failed with exit code %1").arg(outcome.exitCode);
    }
    if (!paths::FileExists(output))
        return QStringLiteral("the converter wrote no file");
    return QString();
}

void removeConverterLeftover(const ProcessOutcome &outcome, const QString &output)
{
    // Nothing is removed for a process that never got an id or that ended by itself, whatever its
    // exit code.
    if (outcome.processId <= 0 || !(outcome.crashed || outcome.stopped))
        return;
    // Only this converter's own name: any other file beside the output is not ours to touch.
    const std::string temporary = temporaryOutputPath(paths::native(output).toStdString(), long(outcome.processId));
    ::unlink(temporary.c_str());
}

QString converterNote(const ProcessOutcome &outcome, const QString &input)
{
    const QString prefix =
        QString::fromLatin1(kLinePrefix) + QString::fromLatin1(kNoteOn) + input + QStringLiteral(": ");
    const QStringList lines = paths::fromNative(outcome.standardError).split(QLatin1Char('\n'));
    // Only a line that starts with the program's prefix, the note marker and this exact input
    // counts; the first such line wins, and its rest is trimmed.
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return QString();
}
