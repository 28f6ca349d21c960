// SPDX-License-Identifier: GPL-3.0-or-later
#include "help.h"

#include "common/appinfo.h"
#include "common/prompts.h"
#include "common/steptrap.h"

QString helpMessageText()
{
    // The two parts are joined by a CR LF pair, which the message boxes turn into line feeds
    // before showing the text; the contact line ends with the program's contact page.
    return QStringLiteral(
               "This software currently supports the following image formats: jpg, bmp, gif, png, webp, heic, avif, "
               "tif, jxl.")
        + QLatin1String("\r\n\r\n")
        + QStringLiteral("If you need more formats added, please contact Team Marrowick at ") + appinfo::contactPage;
}

void showHelpMessage(Prompts &prompts, const QString &appTitle, StepTrap &trap)
{
    // The box is shown as step 100 of the trap handed in by the caller, so this function sets up
    // no trap of its own.
    trap.step(100, [&] { prompts.message(appTitle, helpMessageText()); });
}
