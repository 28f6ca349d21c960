#include "consoleprompts.h"

Prompts::Answer ConsolePrompts::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (caption == QLatin1String("Application Error")) {
        m_err << "vellumdrop: " << plain << Qt::endl;
    } else {
        m_out << plain << Qt::endl;
    }
    Q_UNUSED(icon);
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

void ConsolePrompts::messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon)
{
    Q_UNUSED(details);
    message(caption, text, icon, Buttons::Ok);
}
