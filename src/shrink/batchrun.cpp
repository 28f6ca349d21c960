#include "batchrun.h"

#include "converterfile.h"
#include "processrunner.h"
#include "progresssink.h"
#include "resizeoptions.h"
#include "common/errorreport.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/windowyield.h"
#include "converter/exitcodes.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <sys/stat.h>

namespace {

constexpr int kMaxNamedFailures = 25;

using FileId = QPair<quint64, quint64>;

bool fileId(const QString &path, FileId &id)
{
    struct stat st;
    if (path.isEmpty() || ::stat(paths::native(path).constData(), &st) != 0)
        return false;
    id = {quint64(st.st_dev), quint64(st.st_ino)};
    return true;
}

// Every listed source by its file identity, so that no output may land on one,
// whatever spelling or link leads there.
QHash<FileId, QString> listedSources(const BatchHost &host, int count)
{
    QHash<FileId, QString> sources;
    for (int position = 1; position <= count; ++position) {
        try {
            const QString path = host.ItemText(position);
            FileId id;
            if (fileId(path, id) && !sources.contains(id))
                sources.insert(id, path);
        } catch (const RuntimeError &) {
        }
    }
    return sources;
}

QString sourceClash(const QHash<FileId, QString> &sources, const QString &input, const QString &output)
{
    FileId outputId;
    if (!fileId(output, outputId) || !sources.contains(outputId))
        return QString();
    FileId inputId;
    if (fileId(input, inputId) && inputId == outputId)
        return QStringLiteral("the output file would be the image itself (the output folder is the image's own folder)");
    return QStringLiteral("the output file would replace the listed image %1").arg(sources.value(outputId));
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

QString converterFailure(const ProcessOutcome &outcome, int result, const QString &input, const QString &output)
{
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

QString refusedPercentMessage(int percent)
{
    return QStringLiteral("Cannot shrink to %1% of the size. Please choose a reduction of 1/2, 1/3, 1/4, "
                          "or 1/N with N from 1 to 200.\r\n\r\nNothing was shrunk.")
        .arg(percent);
}

} // namespace

QStringList converterArguments(int percent, const QString &outputPath, const QString &inputPath)
{
    const QString size = QString::number(percent) + QLatin1Char('%');
    return {QStringLiteral("-resize"), size, size, QStringLiteral("-o"), outputPath, inputPath};
}

QString closingMessage(const BatchSummary &summary)
{
    if (summary.failures.isEmpty())
        return QStringLiteral("Done.");
    QString text = QStringLiteral("Shrunk %1 of %2 files.\r\n\r\nNot shrunk:").arg(summary.shrunk).arg(summary.total);
    const qsizetype named = std::min<qsizetype>(summary.failures.size(), kMaxNamedFailures);
    for (qsizetype i = 0; i < named; ++i)
        text += QStringLiteral("\r\n") + summary.failures[i].path + QStringLiteral(": ") + summary.failures[i].reason;
    if (summary.failures.size() > named)
        text += QStringLiteral("\r\n... and %1 more.").arg(summary.failures.size() - named);
    return text;
}

BatchSummary BatchRunner::run(BatchHost &host, Prompts &prompts, const QString &appTitle, StepTrap &trap)
{
    BatchSummary summary;
    if (m_isShrinking) // 100
        return summary;
    trap.step(102, [&] { m_isShrinking = true; });
    // The closing message at its label, then the run is over (168).
    auto finish = [&](int label, const QString &message, Prompts::Icon icon) {
        trap.step(label, [&] { prompts.message(appTitle, message, icon); });
        m_isShrinking = false;
    };

    if (trap.test(104, [&] { return !(host.ItemCount() > 0); })) {
        finish(166, QStringLiteral("No files added."), Prompts::Icon::None);
        return summary;
    }
    if (trap.test(106, [&] { return !paths::IsFolder(host.outputFolderText()); })) {
        finish(164, QStringLiteral("Folder does not exist. Please select another folder."), Prompts::Icon::None);
        return summary;
    }
    trap.step(108, [&] { host.setBusy(true); });

    QByteArrayView converterBytes;
    ConverterFile converter;
    ProcessCommand command;
    trap.step(110, [&] { converterBytes = embeddedConverterBytes(); });
    trap.step(112, [&] { converter.provide(converterBytes); });
    trap.step(114, [&] { command.program = converter.path(); });

    int percent = 0;
    if (trap.test(116, [&] { return host.optionStates()[0]; }))
        trap.step(118, [&] { percent = 50; });
    else if (trap.test(120, [&] { return host.optionStates()[1]; }))
        trap.step(122, [&] { percent = 33; });
    else if (trap.test(124, [&] { return host.optionStates()[2]; }))
        trap.step(126, [&] { percent = 25; });
    else if (trap.test(128, [&] { return host.optionStates()[3]; }))
        trap.step(130, [&] { percent = percentFromDivisor(host.divisorText()); });

    ProgressSink *progress = host.progress();
    auto resetDisplay = [&] {
        trap.step(154, [&] { converter.remove(); });
        trap.step(156, [&] { host.setBusy(false); });
        trap.step(158, [&] { if (progress) progress->setProgressValue(0); });
        trap.step(160, [&] { if (progress) progress->setProgressCaption(QStringLiteral("Progress Bar")); });
    };
    // A percentage of 0 or less cannot shrink anything: stop before any file is touched.
    if (percent <= 0) {
        resetDisplay();
        finish(162, refusedPercentMessage(percent), Prompts::Icon::Warning);
        return summary;
    }

    summary.ran = true;
    int last = 0;
    trap.step(132, [&] { last = host.ItemCount(); });
    const QHash<FileId, QString> sources = listedSources(host, last);
    for (int i = 1; i <= last; ++i) {
        QString input;
        QString output;
        QString failure;
        ProcessOutcome outcome;
        int result = 0;
        trap.step(134, [&] { input = host.ItemText(i); });
        trap.step(136, [&] { if (progress) progress->setProgressValue(double(i) / host.ItemCount() * 100.0); });
        trap.step(138, [&] {
            if (progress)
                progress->setProgressCaption(QStringLiteral("Processing: ") + paths::FileNameFromPath(input));
        });
        trap.step(140, yieldToWindow);
        trap.step(142, [&] { host.setBusy(true); });
        trap.step(144, [&] { output = paths::joinPath(host.outputFolderText(), paths::FileNameFromPath(input)); });
        failure = sourceClash(sources, input, output);
        if (failure.isEmpty()) {
            trap.step(146, [&] { DeleteFileQuiet(output); });
            trap.step(148, [&] { command.arguments = converterArguments(percent, output, input); });
            const bool waited = trap.step(150, [&] {
                const QString captionBase = progress ? progress->progressCaption() : QString();
                const int startValue = progress ? int(numbers::roundHalfEven(progress->progressValue())) : 0;
                result = RunAndWait(command, 0, progress, captionBase, startValue, host.ItemCount(), &outcome);
            });
            failure = waited ? converterFailure(outcome, result, input, output)
                             : QStringLiteral("the conversion was interrupted by an error");
        }
        if (failure.isEmpty())
            ++summary.shrunk;
        else
            summary.failures.append({input, failure});
        ++summary.total;
        host.itemFinished(i, input, output, failure);
    }

    resetDisplay();
    finish(162, closingMessage(summary), summary.failures.isEmpty() ? Prompts::Icon::None : Prompts::Icon::Warning);
    return summary;
}
