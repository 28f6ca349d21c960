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
const QString kClashStart = QStringLiteral("the output file would replace the listed image ");

using FileId = QPair<quint64, quint64>;

bool fileId(const QString &path, FileId &id)
{
    struct stat st;
    if (path.isEmpty() || ::stat(paths::native(path).constData(), &st) != 0)
        return false;
    id = {quint64(st.st_dev), quint64(st.st_ino)};
    return true;
}

// The reason in the converter's own words: its last stderr line without the
// program's name and the "cannot shrink FILE: " before the reason.
QString converterWords(const QByteArray &standardError, const QString &input)
{
    QString line = QString::fromUtf8(standardError).trimmed().section(QLatin1Char('\n'), -1).trimmed();
    const QString linePrefix = QString::fromLatin1(kLinePrefix);
    if (!line.startsWith(linePrefix))
        return line;
    line = line.mid(linePrefix.size());
    const QString fileLead = QString::fromLatin1(kCannotShrink) + input + QStringLiteral(": ");
    return line.startsWith(fileLead) ? line.mid(fileLead.size()) : line;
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
    // The input last: the converter takes its last argument as the input, whatever it looks like.
    arguments << QStringLiteral("-o") << outputPath << inputPath;
    return arguments;
}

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
    for (const QString &path : paths) {
        FileId id;
        if (fileId(path, id) && !m_sources.contains(id))
            m_sources.insert(id, path);
    }
}

QString ListedSources::clash(const QString &input, const QString &output) const
{
    FileId outputId;
    if (!fileId(output, outputId) || !m_sources.contains(outputId))
        return QString();
    FileId inputId;
    if (fileId(input, inputId) && inputId == outputId)
        return QStringLiteral(
            "the output file would be the image itself (the output folder is the image's own folder)");
    return kClashStart + m_sources.value(outputId);
}

int WrittenOutputs::record(int position, const QString &output)
{
    const QString canonical = QFileInfo(output).canonicalFilePath();
    const QString key = canonical.isEmpty() ? output : canonical;
    const int earlier = m_writers.value(key, 0);
    m_writers.insert(key, position);
    return earlier;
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
    if (outcome.stopped)
        return QStringLiteral("the run was stopped");
    if (!outcome.started) {
        const int number = result - kStartFailureBase;
        return QStringLiteral("the converter could not be started (%1)").arg(RuntimeError::standardDescription(number));
    }
    if (outcome.crashed)
        return QStringLiteral("the converter stopped unexpectedly");
    if (outcome.exitCode != ExitOk) {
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
    const QStringList lines = QString::fromUtf8(outcome.standardError).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return QString();
}
