// SPDX-License-Identifier: GPL-3.0-or-later
#include "headlessbatch.h"

#include "common/appinfo.h"
#include "commandline.h"
#include "commandlinefiles.h"
#include "consoleprompts.h"
#include "common/settingsstore.h"
#include "common/storedchoices.h"
#include "startup.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/stopsignals.h"
#include "shrink/batchrun.h"
#include "shrink/converterfile.h"
#include "shrink/parallelbatch.h"
#include "shrink/resizeoptions.h"

#include <QElapsedTimer>

#include <cmath>

#include <csignal>

namespace {

/// "40 s", "7 min", "2 h 5 min": rounded up, as a reader takes "about".
QString timeLeft(double seconds)
{
    // Rounded up and never below one: 0.2 s shows as "1 s".
    const qint64 whole = std::max<qint64>(qint64(std::ceil(seconds)), 1);
    if (whole < 60)
        return QStringLiteral("%1 s").arg(whole);
    // Minutes round up as well: 61 s gives 2 min, and 3700 s gives 62 min, shown as "1 h 2 min".
    const qint64 minutes = (whole + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

/// Prints a line per file as files end (with --quiet, only the files not
/// shrunk), and when standard error is a terminal keeps one progress line
/// there: done of total, the percentage, the rate and the time left, and the
/// files being shrunk, redrawn a few times a second at most.
class ConsoleBatchHost : public ParallelBatchHost
{
public:
    // With --quiet no progress line is ever drawn, even on a terminal.
    ConsoleBatchHost(QTextStream &out, QTextStream &err, bool terminal, bool quiet)
        : m_out(out), m_err(err), m_terminal(terminal && !quiet), m_quiet(quiet)
    {
        m_clock.start();
    }

    void itemFinished(int, const QString &input, const QString &output, const QString &failure,
                      const QString &note) override
    {
        // A quiet success prints nothing and leaves any progress line as it is.
        if (failure.isEmpty() && m_quiet)
            return;
        // The progress line is erased first, so the file's line does not start after it.
        clear();
        if (!failure.isEmpty())
            m_out << "not shrunk: " << terminalText(input) << ": " << terminalText(failure) << Qt::endl;
        else if (note.isEmpty())
            m_out << "shrunk: " << terminalText(input) << " -> " << terminalText(output) << Qt::endl;
        else
            m_out << "shrunk: " << terminalText(input) << " -> " << terminalText(output) << " (" << terminalText(note)
                  << ")" << Qt::endl;
    }

    void progressChanged(int finished, int total, const QStringList &running) override
    {
        if (!m_terminal)
            return;
        const qint64 now = m_clock.elapsed();
        // A fast run changes many times a second: redrawing each time would cost more than it shows.
        if (m_lastDrawn >= 0 && now - m_lastDrawn < kRedrawMilliseconds && finished < total)
            return;
        m_lastDrawn = now;
        const QString line = progressLine(finished, total, now, running);
        // "\r" goes back to the start of the line and ESC [K erases to its end, so the new line
        // replaces the old one in place.
        m_err << "\r\033[K" << line << Qt::flush;
        m_drawn = true;
    }

    // The number of the first stop signal received, or 0 while none has come.
    int stopRequested() override { return stopsignals::received(); }

    /// Clears the progress line before an ordinary line is printed.
    void clear()
    {
        // m_drawn is reset either way, so a second clear in a row writes nothing.
        if (m_terminal && m_drawn)
            m_err << "\r\033[K" << Qt::flush;
        m_drawn = false;
    }

private:
    static constexpr qint64 kRedrawMilliseconds = 200;
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_terminal;
    bool m_quiet;
    bool m_drawn = false;
    qint64 m_lastDrawn = -1; ///< -1: never
    QElapsedTimer m_clock;
};

bool savedOption(SettingsStore &settings, int number)
{
    try {
        // An option counts as unselected when its stored value cannot be read or converted.
        return toTruthValue(settings.read(stored::options.at(number - 1)));
    } catch (const RuntimeError &) {
        return false;
    }
}

QString savedOutputFolder(SettingsStore &settings)
{
    QString desktop;
    try {
        // When the desktop cannot be found, the default stays empty.
        desktop = DesktopFolder();
    } catch (const RuntimeError &) { }
    return settings.read(stored::outputFolderKey, desktop);
}

/// The reduction last chosen in the window, as "1/N", by the window's own order of the options.
QString savedFraction(SettingsStore &settings)
{
    const QString fixed[] = {QStringLiteral("1/2"), QStringLiteral("1/3"), QStringLiteral("1/4")};
    // The first selected of options 1 to 3 wins, even if several are stored as selected. Option 4
    // counts only when none of those is selected.
    for (int number = 1; number <= 3; ++number) {
        if (savedOption(settings, number))
            return fixed[number - 1];
    }
    if (savedOption(settings, 4))
        return QStringLiteral("1/") + settings.read(stored::divisor).trimmed();
    // With no option selected the result is empty, and runHeadlessBatch reports the reduction as
    // "none".
    return QString();
}

QString stopName(int signal)
{
    return signal == SIGINT ? QStringLiteral("Ctrl-C (SIGINT)")
        : signal == SIGTERM ? QStringLiteral("SIGTERM")
        : signal == SIGHUP  ? QStringLiteral("SIGHUP")
                            : QStringLiteral("a signal");
}

} // namespace

QString progressLine(int finished, int total, qint64 elapsedMilliseconds, const QStringList &running)
{
    // Before a second has passed, a rate would be a guess from one or two files.
    constexpr qint64 kRateAfterMilliseconds = 1000;
    constexpr int kLineWidth = 79;
    QString line =
        QStringLiteral("%1 of %2 (%3%)").arg(finished).arg(total).arg(total > 0 ? qint64(finished) * 100 / total : 0);
    if (finished > 0 && elapsedMilliseconds >= kRateAfterMilliseconds) {
        // For example, 5 files in 2000 ms is 2.5 files/s, shown with one decimal. From 10 files/s
        // up the rate is rounded to a whole number. With 10 files left at 2.5 files/s, the time
        // left reads "4 s".
        const double rate = finished * 1000.0 / double(elapsedMilliseconds);
        line += QStringLiteral(", %1 files/s")
                    .arg(rate < 10 ? QString::number(rate, 'f', 1) : QString::number(qRound64(rate)));
        if (finished < total)
            line += QStringLiteral(", about %1 left").arg(timeLeft((total - finished) / rate));
    }
    QStringList names;
    // Only the file names are shown, without their folders.
    for (const QString &path : running)
        names << paths::FileNameFromPath(path);
    if (!names.isEmpty())
        line += QStringLiteral(", shrinking ") + terminalText(names.join(QStringLiteral(", ")));
    // Kept to one line of an ordinary terminal, so that \r can redraw it.
    if (line.size() > kLineWidth)
        line = line.left(kLineWidth - 3) + QStringLiteral("...");
    return line;
}

int runHeadlessBatch(const CommandLineRequest &request, SettingsStore &settings, QTextStream &out, QTextStream &err,
                     bool terminal)
{
    ConversionChoice choice;
    choice.boxWidth = request.boxWidth;
    choice.boxHeight = request.boxHeight;
    choice.format = request.format;
    choice.quality = request.quality;
    choice.strip = request.strip;
    // A box width of 0 means no box size was given. The reduction then comes from --to, or else
    // from the window's saved choice, and one that yields no percentage ends the run with status
    // 2.
    if (choice.boxWidth == 0) {
        const QString fraction = request.to.isEmpty() ? savedFraction(settings) : request.to;
        choice.percent = percentOfFraction(fraction);
        if (choice.percent <= 0) {
            err << "vellumdrop: the reduction last chosen in the window (" << (fraction.isEmpty() ? "none" : fraction)
                << ") cannot shrink; give --to 1/N with N from 2 to 199, --fit or --long-edge" << Qt::endl;
            return 2;
        }
    }
    // The folder comes from --output, else from the saved folder, else from the desktop.
    const QString output = request.output.isEmpty() ? savedOutputFolder(settings) : request.output;
    if (!paths::IsFolder(output)) {
        err << "vellumdrop: the output folder " << output << " does not exist; give an existing folder with --output"
            << Qt::endl;
        return 2;
    }

    const FilePlan plan = planFiles(request, output, choice.format);
    if (!plan.error.isEmpty()) {
        err << "vellumdrop: " << terminalText(plan.error) << Qt::endl;
        return 2;
    }
    // Paths that could not be listed are reported here, but the run goes on; leftOut later makes
    // the exit status 1.
    for (const ListingProblem &problem : plan.problems)
        out << "not shrunk: " << terminalText(problem.path) << ": " << terminalText(problem.reason) << Qt::endl;
    const bool leftOut = !plan.problems.isEmpty();
    if (plan.total == 0) {
        err << "vellumdrop: no files to shrink in what was named" << Qt::endl;
        return 1;
    }
    // With shares, this share may hold none of the files. That is status 0, unless some paths were
    // left out.
    if (plan.listed == 0) {
        out << "Share " << request.shardIndex << "/" << request.shardCount << " holds none of the " << plan.total
            << " files." << Qt::endl;
        return leftOut ? 1 : 0;
    }
    choice.keepDates = request.keepDates;

    // The handlers are installed after every early return and before the converter is written out.
    stopsignals::install();
    ConverterFile converter;
    try {
        // The converter is written from its embedded bytes. If that fails, the run ends with
        // status 1 and no file is touched.
        converter.provide(embeddedConverterBytes());
    } catch (const RuntimeError &error) {
        err << "vellumdrop: " << terminalText(error.description()) << Qt::endl;
        return 1;
    }
    ConsoleBatchHost host(out, err, terminal, request.quiet);
    // A jobs count of 0 or less means one job per usable processor.
    const int jobs = request.jobs > 0 ? request.jobs : usableProcessors();
    ParallelBatchResult result;
    // With no files to run, result keeps its default values.
    if (!plan.files.isEmpty())
        result = runParallelBatch(converter.path(), plan.files, choice, jobs, host);
    // The converter is removed before any summary is printed, and before the early return on a
    // stop.
    converter.remove();
    host.clear();
    const QString upToDate = plan.upToDate == 0 ? QString()
        : plan.upToDate == 1                    ? QStringLiteral("1 file was up to date and left as it was.")
                             : QStringLiteral("%1 files were up to date and left as they were.").arg(plan.upToDate);

    QString summary = closingMessage(result.summary);
    // CRLF becomes LF, so splitting on "\n" leaves no "\r" for terminalText to print as an escape.
    summary.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (result.stopSignal != 0) {
        // A stop gives the counts so far and the status 128 plus the signal's number: SIGINT,
        // which is 2, gives 130.
        out << "Stopped by " << stopName(result.stopSignal) << ": " << result.summary.shrunk << " shrunk, "
            << result.summary.failures.size() << " not shrunk, " << result.notStarted << " not started." << Qt::endl;
        return 128 + result.stopSignal;
    }
    if (leftOut && result.summary.failures.isEmpty()) {
        // Everything listed was shrunk, but not everything named was listed: never "Done." then.
        const qsizetype leftOutCount = plan.problems.size();
        out << "Shrunk " << result.summary.shrunk << " of " << plan.files.size() << " listed files; " << leftOutCount
            << (leftOutCount == 1 ? " path was" : " paths were") << " left out (see above)." << Qt::endl;
        if (!upToDate.isEmpty())
            out << upToDate << Qt::endl;
        return 1;
    }
    // Each line of the closing message is escaped on its own, as ConsolePrompts::message does.
    QStringList lines = summary.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = terminalText(line);
    out << lines.join(QLatin1Char('\n')) << Qt::endl;
    if (!upToDate.isEmpty())
        out << upToDate << Qt::endl;
    // Status 0 only when no file failed and no named path was left out; otherwise 1.
    return result.summary.failures.isEmpty() && !leftOut ? 0 : 1;
}
