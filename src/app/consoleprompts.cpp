#include "consoleprompts.h"

#include "common/runtimeerror.h"

Prompts::Answer ConsolePrompts::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_out << plain << Qt::endl;
    Q_UNUSED(caption);
    Q_UNUSED(icon);
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

void ConsolePrompts::reportError(const RuntimeError &error, const QString &procedure, int label)
{
    // As a command-line tool reports: one line, the program's name first.
    m_err << "vellumdrop: " << error.description() << " (" << procedure << ", step " << label << ")" << Qt::endl;
}
