// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchrun.h"

#include "batchrules.h"
#include "converterfile.h"
#include "processrunner.h"
#include "progresssink.h"
#include "resizeoptions.h"
#include "common/errorreport.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/prompts.h"
#include "common/runtimeerror.h"
#include "common/stopsignals.h"
#include "common/windowyield.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

// Reasons beyond these are left to the details, so the box fits the screen.
constexpr qsizetype kMaxNamedReasons = 8;

// Every listed source, so that no output may land on one.
QStringList listedPaths(const BatchHost &host, int count)
{
    // Positions run from 1 to count. An item the host cannot give (ItemText throws RuntimeError)
    // is passed over, so the list may hold fewer than count paths.
    QStringList paths;
    for (int position = 1; position <= count; ++position) {
        try {
            paths << host.ItemText(position);
        } catch (const RuntimeError &) { }
    }
    return paths;
}

// The percent is shown as given. run() reaches this only with percent <= 0, for example 0 when no
// reduction option was on.
QString refusedPercentMessage(int percent)
{
    return QStringLiteral(
               "Cannot shrink to %1% of the size. Please choose a reduction of 1/2, 1/3, 1/4, "
               "or 1/N with N from 1 to 199.\r\n\r\nNothing was shrunk.")
        .arg(percent);
}

} // namespace

QStringList converterArguments(int percent, const QString &outputPath, const QString &inputPath)
{
    ConversionChoice choice;
    choice.percent = percent;
    return converterArguments(choice, outputPath, inputPath);
}

QString closingMessage(const BatchSummary &summary)
{
    if (summary.failures.isEmpty())
        return QStringLiteral("Done.");
    // With 10 files, 7 shrunk and 3 failures, the heading reads "Shrunk 7 of 10 files. 3 were not
    // shrunk:". A single failure says "1 was".
    const qsizetype failed = summary.failures.size();
    QString text = QStringLiteral("Shrunk %1 of %2 files. %3 not shrunk:")
                       .arg(summary.shrunk)
                       .arg(summary.total)
                       .arg(failed == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(failed));

    // Each reason once, the most frequent first, ties in the order met.
    QStringList reasons;
    QHash<QString, int> counts;
    for (const ItemFailure &failure : summary.failures) {
        const QString group = reasonGroup(failure.reason);
        // The post-increment yields the old count, so a group enters reasons only the first time
        // it is met, while counts keeps the tally for every group.
        if (counts[group]++ == 0)
            reasons << group;
    }
    // stable_sort keeps the order met among equal counts. Groups met as A, B, A, C sort to A (2),
    // then B (1), then C (1).
    std::stable_sort(reasons.begin(), reasons.end(),
                     [&](const QString &a, const QString &b) { return counts[a] > counts[b]; });
    // With 11 groups, 8 are named one line each, and the closing line reads "3 other reasons: see
    // the details."
    const qsizetype named = std::min(reasons.size(), kMaxNamedReasons);
    for (qsizetype i = 0; i < named; ++i) {
        const int count = counts[reasons[i]];
        text += QStringLiteral("\r\n") + (count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count))
            + QStringLiteral(": ") + reasons[i];
    }
    if (reasons.size() > named)
        text += QStringLiteral("\r\n%1 other reasons: see the details.").arg(reasons.size() - named);
    return text;
}

QString closingDetails(const BatchSummary &summary)
{
    QStringList lines;
    // One line per failure in summary order, with the full reason rather than its group, so the
    // details can hold what the message folds together.
    for (const ItemFailure &failure : summary.failures)
        lines << failure.path + QStringLiteral(": ") + failure.reason;
    return lines.join(QLatin1Char('\n'));
}

BatchSummary BatchRunner::run(BatchHost &host, Prompts &prompts, const QString &appTitle, StepTrap &trap)
{
    BatchSummary summary;
    // provide() runs processEvents, so a second click can land here mid-run. It gets an empty
    // summary with ran false, and no message is shown.
    if (m_isShrinking) // 100
        return summary;
    trap.step(102, [&] { m_isShrinking = true; });
    // The closing message at its label, then the run is over (168).
    auto finish = [&](int label, const QString &message, Prompts::Icon icon) {
        trap.step(label, [&] { prompts.message(appTitle, message, icon); });
        m_isShrinking = false;
    };
    auto finishWithDetails = [&](int label, const QString &message, const QString &details) {
        trap.step(label, [&] { prompts.messageWithDetails(appTitle, message, details, Prompts::Icon::Warning); });
        m_isShrinking = false;
    };

    // These refusals come before setBusy and before any converter is written, so they have nothing
    // to undo.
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
    // Without a converter no file can be shrunk: say why once, not once per file.
    QString provisionFailure;
    // provide() may throw. The reason is kept and reported only after the percent check, so a bad
    // percent is reported in its place.
    try {
        converter.provide(converterBytes);
    } catch (const RuntimeError &error) {
        provisionFailure = error.description();
    }
    // The path is empty when provide() failed. It is used only once the provisionFailure check has
    // passed.
    trap.step(114, [&] { command.program = converter.path(); });

    // The first option that is on decides the percent. With none on, percent stays 0, and the
    // check below refuses the run.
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
    // Undoes the setup: it removes the converter (and its private folder, if one was made), resets
    // the pointer, and sets progress to 0 with its default caption. Refusals after provisioning
    // call it too.
    auto resetDisplay = [&] {
        trap.step(154, [&] { converter.remove(); });
        trap.step(156, [&] { host.setBusy(false); });
        trap.step(158, [&] {
            if (progress)
                progress->setProgressValue(0);
        });
        trap.step(160, [&] {
            if (progress)
                progress->setProgressCaption(QStringLiteral("Progress Bar"));
        });
    };
    // A percentage of 0 or less cannot shrink anything: stop before any file is touched.
    if (percent <= 0) {
        resetDisplay();
        finish(162, refusedPercentMessage(percent), Prompts::Icon::Warning);
        return summary;
    }
    if (!provisionFailure.isEmpty()) {
        resetDisplay();
        finish(162, provisionFailure + QStringLiteral(".\r\n\r\nNothing was shrunk."), Prompts::Icon::Warning);
        return summary;
    }

    // ran is true only for runs that reach the loop.
    summary.ran = true;
    const stopsignals::RunScope runScope;
    WrittenOutputs written;
    int last = 0;
    // The count is read once, so items added during the run are not processed. listed snapshots
    // the paths for clash checks and for the ledger.
    trap.step(132, [&] { last = host.ItemCount(); });
    const QStringList listed = listedPaths(host, last);
    const ListedSources sources(listed);
    RunLedger ledger(listed);
    QHash<int, QString> outcomes; // by ledger entry: "" when shrunk, else why not
    // stopsignals::received() is checked before each file, so a stop ends the run between files.
    // Each position is re-read below, so a reordered list may give a different file at the same
    // position.
    for (int i = 1; i <= last && !stopsignals::received(); ++i) {
        QString input;
        QString output;
        QString failure;
        ProcessOutcome outcome;
        int result = 0;
        trap.step(134, [&] { input = host.ItemText(i); });
        trap.step(136, [&] {
            if (progress)
                progress->setProgressValue(double(i) / host.ItemCount() * 100.0);
        });
        trap.step(138, [&] {
            if (progress)
                progress->setProgressCaption(QStringLiteral("Processing: ") + paths::FileNameFromPath(input));
        });
        trap.step(140, yieldToWindow);
        trap.step(142, [&] { host.setBusy(true); });
        // The folder text is read afresh each time, so an edit to the box during the run applies
        // from the next file.
        trap.step(144, [&] { output = outputPathFor(host.outputFolderText(), input, QString()); });
        // A non-empty clash is this file's failure, and the converter is not started for it.
        failure = sources.clash(input, output);
        if (failure.isEmpty()) {
            // No delete first: the converter renames a complete file onto the
            // name, so a file already there is replaced only when that succeeds.
            trap.step(148, [&] { command.arguments = converterArguments(percent, output, input); });
            // step returns false when the body did not complete. That case is reported as an
            // interrupted conversion instead of being judged from outcome.
            const bool waited = trap.step(150, [&] {
                const QString captionBase = progress ? progress->progressCaption() : QString();
                const int startValue = progress ? int(numbers::roundHalfEven(progress->progressValue())) : 0;
                result = RunAndWait(command, 0, progress, captionBase, startValue, host.ItemCount(), &outcome);
            });
            // The leftover is removed before the outcome is judged, on success and on failure
            // alike.
            removeConverterLeftover(outcome, output);
            failure = waited ? converterFailure(outcome, result, input, output)
                             : QStringLiteral("the conversion was interrupted by an error");
        }
        // The list may have been reordered under the run: a file met a second
        // time is still one file, and shrunk once it has been shrunk once.
        const int entry = ledger.meet(i, input);
        // The first meeting records the outcome. A later meeting replaces it only if it was a
        // failure, so a file shrunk once stays shrunk.
        if (!ledger.metAgain(entry) || !outcomes.value(entry).isEmpty())
            outcomes.insert(entry, failure);
        host.itemFinished(i, input, output, failure);
        if (!failure.isEmpty())
            continue;
        // record returns the entry of an earlier file that wrote this same output, or 0. That
        // earlier copy has now been overwritten, so the earlier file is marked as replaced and the
        // host is told again.
        if (const int earlier = written.record(entry, output, input)) {
            outcomes.insert(earlier, replacedReason(input));
            host.itemFinished(ledger.position(earlier), ledger.path(earlier), output, replacedReason(input));
        }
    }
    summary.stopSignal = stopsignals::received();
    for (int entry = 1; entry <= ledger.size(); ++entry) {
        // An entry never met was moved out of the positions read. After a stop it is skipped and
        // left out of total; otherwise it counts as a failure with movedReason.
        if (!ledger.met(entry)) {
            if (summary.stopSignal != 0) // not reached because the run was stopped
                continue;
            outcomes.insert(entry, movedReason());
            host.itemFinished(ledger.position(entry), ledger.path(entry), QString(), movedReason());
        }
        ++summary.total;
        const QString failure = outcomes.value(entry);
        if (failure.isEmpty())
            ++summary.shrunk;
        else
            summary.failures.append({ledger.path(entry), failure});
    }

    resetDisplay();
    // No closer is called here, so m_isShrinking is cleared directly.
    if (summary.stopSignal != 0) { // the program ends: no closing message
        m_isShrinking = false;
        return summary;
    }
    if (summary.failures.isEmpty())
        finish(162, closingMessage(summary), Prompts::Icon::None);
    else
        finishWithDetails(162, closingMessage(summary), closingDetails(summary));
    return summary;
}
