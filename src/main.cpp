#include "app/appcontext.h"
#include "app/form1.h"
#include "app/qtprompts.h"
#include "app/settingsstore.h"
#include "common/paths.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumdrop"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMDROP_VERSION));

    SettingsStore settings;
    QtPrompts prompts;
    AppContext context{prompts, settings, paths::programFolder(), [] {
                           // Every setting is already on disk; nothing else needs saving.
                           std::fflush(nullptr);
                           std::_Exit(0);
                       }};
    Form1 form(context);
    prompts.setOwner(&form);
    form.load();
    form.showCentered();
    return app.exec();
}
