#include "headlessbatch.h"

#include "common/appinfo.h"
#include "commandline.h"
#include "consoleprompts.h"
#include "common/settingsstore.h"
#include "common/storedchoices.h"
#include "startup.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/stopsignals.h"
#include "imagelist/filedrop.h"
#include "imagelist/imagelist.h"
#include "shrink/batchrun.h"
#include "shrink/converterfile.h"
#include "shrink/parallelbatch.h"
#include "shrink/resizeoptions.h"

#include <csignal>

namespace {

/// Prints a line per file as files end, and on a terminal keeps one progress
/// line below them: "k of n" and the files being shrunk.
class ConsoleBatchHost : public ParallelBatchHost
{
public:
    ConsoleBatchHost(QTextStream &out, bool terminal) : m_out(out), m_terminal(terminal) { }

    void itemFinished(int, const QString &input, const QString &output, const QString &failure,
                      const QString &note) override
    {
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
        QStringList names;
        for (const QString &path : running)
            names << paths::FileNameFromPath(path);
        QString line = QStringLiteral("%1 of %2").arg(finished).arg(total);
        if (!names.isEmpty())
            line += QStringLiteral(", shrinking ") + terminalText(names.join(QStringLiteral(", ")));
        // Kept to one line of an ordinary terminal, so that \r can redraw it.
        if (line.size() > kLineWidth)
            line = line.left(kLineWidth - 3) + QStringLiteral("...");
        m_out << "\r\033[K" << line << Qt::flush;
        m_drawn = true;
    }

    int stopRequested() override { return stopsignals::received(); }

    /// Clears the progress line before an ordinary line is printed.
    void clear()
    {
        if (m_terminal && m_drawn)
            m_out << "\r\033[K" << Qt::flush;
        m_drawn = false;
    }

private:
    static constexpr int kLineWidth = 79;
    QTextStream &m_out;
    bool m_terminal;
    bool m_drawn = false;
};

bool savedOption(SettingsStore &settings, int number)
{
    try {
        return toTruthValue(settings.read(stored::options.at(number - 1)));
    } catch (const RuntimeError &) {
        return false;
    }
}

QString savedOutputFolder(SettingsStore &settings)
{
    QString desktop;
    try {
        desktop = DesktopFolder();
    } catch (const RuntimeError &) { }
    return settings.read(stored::outputFolderKey, desktop);
}

/// The reduction last chosen in the window, as "1/N", by the window's own order of the options.
QString savedFraction(SettingsStore &settings)
{
    const QString fixed[] = {QStringLiteral("1/2"), QStringLiteral("1/3"), QStringLiteral("1/4")};
    for (int number = 1; number <= 3; ++number) {
        if (savedOption(settings, number))
            return fixed[number - 1];
    }
    if (savedOption(settings, 4))
        return QStringLiteral("1/") + settings.read(stored::divisor).trimmed();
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

int runHeadlessBatch(const CommandLineRequest &request, SettingsStore &settings, QTextStream &out, QTextStream &err,
                     bool terminal)
{
    ConversionChoice choice;
    choice.boxWidth = request.boxWidth;
    choice.boxHeight = request.boxHeight;
    choice.format = request.format;
    choice.quality = request.quality;
    choice.strip = request.strip;
    if (choice.boxWidth == 0) {
        const QString fraction = request.to.isEmpty() ? savedFraction(settings) : request.to;
        choice.percent = percentOfFraction(fraction);
        if (choice.percent <= 0) {
            err << "vellumdrop: the reduction last chosen in the window (" << (fraction.isEmpty() ? "none" : fraction)
                << ") cannot shrink; give --to 1/N with N from 2 to 199, --fit or --long-edge" << Qt::endl;
            return 2;
        }
    }
    const QString output = request.output.isEmpty() ? savedOutputFolder(settings) : request.output;
    if (!paths::IsFolder(output)) {
        err << "vellumdrop: the output folder " << output << " does not exist; give an existing folder with --output"
            << Qt::endl;
        return 2;
    }

    ConsolePrompts prompts(out, err);
    ImageList list;
    QList<ListingProblem> problems;
    const QStringList missing = addCommandLinePaths(list, request.paths, prompts, &problems);
    for (const QString &path : missing)
        out << "not shrunk: " << terminalText(path) << ": No such file or folder" << Qt::endl;
    for (const ListingProblem &problem : std::as_const(problems))
        out << "not shrunk: " << terminalText(problem.path) << ": " << terminalText(problem.reason) << Qt::endl;
    const bool leftOut = !missing.isEmpty() || !problems.isEmpty();
    QStringList inputs;
    for (int position = 1; position <= list.ItemCount(); ++position)
        inputs << list.ItemText(position);
    if (inputs.isEmpty()) {
        err << "vellumdrop: no files to shrink in what was named" << Qt::endl;
        return 1;
    }

    stopsignals::install();
    ConverterFile converter;
    try {
        converter.provide(embeddedConverterBytes());
    } catch (const RuntimeError &error) {
        err << "vellumdrop: " << terminalText(error.description()) << Qt::endl;
        return 1;
    }
    ConsoleBatchHost host(out, terminal);
    const int jobs = request.jobs > 0 ? request.jobs : usableProcessors();
    const ParallelBatchResult result = runParallelBatch(converter.path(), inputs, output, choice, jobs, host);
    converter.remove();
    host.clear();

    QString summary = closingMessage(result.summary);
    summary.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (result.stopSignal != 0) {
        out << "Stopped by " << stopName(result.stopSignal) << ": " << result.summary.shrunk << " shrunk, "
            << result.summary.failures.size() << " not shrunk, " << result.notStarted << " not started." << Qt::endl;
        return 128 + result.stopSignal;
    }
    if (leftOut && result.summary.failures.isEmpty()) {
        // Everything listed was shrunk, but not everything named was listed: never "Done." then.
        const qsizetype leftOutCount = missing.size() + problems.size();
        out << "Shrunk " << result.summary.shrunk << " of " << inputs.size() << " listed files; " << leftOutCount
            << (leftOutCount == 1 ? " path was" : " paths were") << " left out (see above)." << Qt::endl;
        return 1;
    }
    QStringList lines = summary.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = terminalText(line);
    out << lines.join(QLatin1Char('\n')) << Qt::endl;
    return result.summary.failures.isEmpty() && !leftOut ? 0 : 1;
}
