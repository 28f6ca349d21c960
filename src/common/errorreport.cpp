// SPDX-License-Identifier: GPL-3.0-or-later
#include "errorreport.h"

#include "appinfo.h"
#include "prompts.h"
#include "runtimeerror.h"

QString errorReportText(const QString &description, const QString &procedure, int label)
{
    return description + QLatin1String("\r\n") + QLatin1String("in ") + procedure + QLatin1Char(' ')
        + QLatin1String("at line ") + QString::number(label) + QLatin1String("\r\r")
        + QLatin1String("Please email screenshot of this message to ") + appinfo::supportEmail;
}

void showErrorReport(Prompts &prompts, const RuntimeError &error, const QString &procedure, int label)
{
    prompts.message(QStringLiteral("Application Error"), errorReportText(error.description(), procedure, label),
                    Prompts::Icon::Warning, Prompts::Buttons::Ok);
}

StepTrap reportingTrap(Prompts &prompts, const QString &procedure)
{
    // The lambda captures prompts by reference, so the Prompts object must outlive the returned
    // trap; it goes through reportError so that an override can replace the box.
    return StepTrap([&prompts](const RuntimeError &error, const QString &path,
                               int label) { prompts.reportError(error, path, label); },
                    procedure);
}
