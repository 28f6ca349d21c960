// SPDX-License-Identifier: GPL-3.0-or-later
// A window program's modal box for the stop-signal tests: shows "Done." the way
// the window does and writes "open" on stdout once the box is up. With "run" the
// box is shown inside a run under way, as a run's closing box is.
#include "app/qtprompts.h"
#include "common/stopsignals.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    stopsignals::install();
    endAtOnceWhileModal();
    std::optional<stopsignals::RunScope> run;
    if (argc > 1 && std::strcmp(argv[1], "run") == 0)
        run.emplace();
    QTimer::singleShot(0, [] {
        std::puts("open");
        std::fflush(stdout);
    });
    QtPrompts prompts;
    prompts.message(QStringLiteral("Vellumdrop"), QStringLiteral("Done."), Prompts::Icon::None, Prompts::Buttons::Ok);
    return 0;
}
