#include "headlessbatch.h"

#include "common/appinfo.h"
#include "commandline.h"
#include "consoleprompts.h"
#include "common/settingsstore.h"
#include "startup.h"
#include "common/errorreport.h"
#include "common/runtimeerror.h"
#include "imagelist/imagelist.h"
#include "shrink/batchrun.h"
#include "shrink/progresssink.h"

#include <QRegularExpression>

namespace {

/// A one-line progress display that rewrites itself on a terminal.
class TerminalProgress : public ProgressSink
{
public:
    TerminalProgress(QTextStream &out, bool terminal) : m_out(out), m_terminal(terminal) {}

    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override
    {
        m_value = value;
        draw();
    }
    QString progressCaption() const override { return m_caption; }
    void setProgressCaption(const QString &caption) override
    {
        m_caption = caption;
        draw();
    }
    /// Clears the progress line before an ordinary line is printed.
    void clear()
    {
        if (m_terminal && m_drawn)
            m_out << "\r\033[K" << Qt::flush;
        m_drawn = false;
    }

private:
    void draw()
    {
        if (!m_terminal || !m_caption.startsWith(QLatin1String("Processing")))
            return;
        const int percent = int(std::clamp(m_value, 0.0, 100.0) + 0.5);
        m_out << "\r\033[K[" << QString::number(percent).rightJustified(3) << "%] " << m_caption << Qt::flush;
        m_drawn = true;
    }

    QTextStream &m_out;
    bool m_terminal;
    double m_value = 0;
    QString m_caption;
    bool m_drawn = false;
};

class HeadlessHost : public BatchHost
{
public:
    HeadlessHost(const ImageList &list, QString output, std::array<bool, 4> options, QString divisor,
                 TerminalProgress &progress, QTextStream &out)
        : m_list(list), m_output(std::move(output)), m_options(options), m_divisor(std::move(divisor)),
          m_progress(progress), m_out(out)
    {
    }

    int ItemCount() const override { return m_list.ItemCount(); }
    QString ItemText(int position) const override { return m_list.ItemText(position); }
    QString outputFolderText() const override { return m_output; }
    std::array<bool, 4> optionStates() const override { return m_options; }
    QString divisorText() const override { return m_divisor; }
    ProgressSink *progress() override { return &m_progress; }
    void setBusy(bool) override {}
    void itemFinished(int, const QString &input, const QString &output, const QString &failure) override
    {
        m_progress.clear();
        if (failure.isEmpty())
            m_out << "shrunk: " << input << " -> " << output << Qt::endl;
        else
            m_out << "not shrunk: " << input << ": " << failure << Qt::endl;
    }

private:
    const ImageList &m_list;
    QString m_output;
    std::array<bool, 4> m_options;
    QString m_divisor;
    TerminalProgress &m_progress;
    QTextStream &m_out;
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
    } catch (const RuntimeError &) {
    }
    return settings.read(stored::outputFolderKey, desktop);
}

} // namespace

int runHeadlessBatch(const CommandLineRequest &request, SettingsStore &settings, QTextStream &out,
                     QTextStream &err, bool terminal)
{
    std::array<bool, 4> options{};
    QString divisor = settings.read(stored::divisor);
    if (request.to.isEmpty()) {
        options = {savedOption(settings, 1), savedOption(settings, 2), savedOption(settings, 3), savedOption(settings, 4)};
    } else {
        static const QRegularExpression fraction(QStringLiteral("^1/(.+)$"));
        const QRegularExpressionMatch match = fraction.match(request.to.trimmed());
        if (!match.hasMatch()) {
            err << "vellumdrop: '--to' takes 1/2, 1/3, 1/4 or 1/N, not '" << request.to << "'" << Qt::endl;
            return 2;
        }
        divisor = match.captured(1);
        const int slot = divisor == QLatin1String("2") ? 0 : divisor == QLatin1String("3") ? 1
                       : divisor == QLatin1String("4") ? 2 : 3;
        options[slot] = true;
    }
    const QString output = request.output.isEmpty() ? savedOutputFolder(settings) : request.output;

    ConsolePrompts prompts(out, err);
    ImageList list;
    const QStringList missing = addCommandLinePaths(list, request.paths, prompts);
    for (const QString &path : missing)
        out << "not shrunk: " << path << ": No such file or folder" << Qt::endl;
    if (list.ItemCount() == 0 && !missing.isEmpty())
        return 1;

    TerminalProgress progress(out, terminal);
    HeadlessHost host(list, output, options, divisor, progress, out);
    BatchRunner runner;
    StepTrap trap = reportingTrap(prompts, QStringLiteral("shrink"));
    const BatchSummary summary = runner.run(host, prompts, applicationTitle(appinfo::productName), trap);
    return summary.ran && summary.failures.isEmpty() && missing.isEmpty() ? 0 : 1;
}
