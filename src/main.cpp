// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/appcontext.h"
#include "app/commandline.h"
#include "app/form1.h"
#include "app/headlessbatch.h"
#include "app/qtprompts.h"
#include "common/paths.h"
#include "common/settingsstore.h"
#include "common/stopsignals.h"
#include "imagelist/filedrop.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

int runWindow(int argc, char *argv[], const CommandLineRequest &request)
{
    QApplication app(argc, argv);
    SettingsStore settings;
    QtPrompts prompts;
    AppContext context{prompts, settings, paths::programFolder(), [] {
                           // Every setting is already on disk; nothing else needs saving.
                           std::fflush(nullptr);
                           std::_Exit(0);
                       }};
    stopsignals::install();
    endAtOnceWhileModal();
    Form1 form(context);
    prompts.setOwner(&form);
    form.load();
    form.showCentered();
    QList<ListingProblem> problems;
    const QStringList missing = addCommandLinePaths(form.imageList(), request.paths, prompts, &problems);
    if (!missing.isEmpty()) {
        prompts.message(form.appTitle(),
                        QStringLiteral("These files or folders were not found and were not added:\n")
                            + missing.join(QLatin1Char('\n')),
                        Prompts::Icon::Warning, Prompts::Buttons::Ok);
    }
    reportListingProblems(prompts, form.appTitle(), problems);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Names are taken as the bytes they are, so that the command line can shrink any name the file system holds.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << paths::fromNative(QByteArray(argv[i]));
    CommandLineRequest request = parseCommandLine(arguments);
    if (request.mode == CommandLineRequest::Mode::Window) {
        // The window lists names as text, and reports one it cannot carry as not found.
        arguments.clear();
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        request = parseCommandLine(arguments);
    }

    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (request.mode) {
    case CommandLineRequest::Mode::Help: out << usageText(); return 0;
    case CommandLineRequest::Mode::Version: out << versionText(); return 0;
    case CommandLineRequest::Mode::UsageError:
        // One line, as scripts expect of a command-line tool.
        err << "vellumdrop: " << request.error << "; see 'vellumdrop --help'\n";
        return 2;
    case CommandLineRequest::Mode::Shrink: {
        // No window and no display needed: a script or a server can run it.
        QCoreApplication app(argc, argv);
        SettingsStore settings;
        return runHeadlessBatch(request, settings, out, err, ::isatty(STDERR_FILENO));
    }
    case CommandLineRequest::Mode::Window: break;
    }
    return runWindow(argc, argv, request);
}
