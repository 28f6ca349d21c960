// SPDX-License-Identifier: GPL-3.0-or-later
#include "consoleprompts.h"

#include "common/runtimeerror.h"

QString terminalText(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t code = c.unicode();
        // A byte of a name that is not UTF-8, carried as a lone surrogate: shown as the byte, in octal.
        if (code >= 0xDC80 && code <= 0xDCFF && (i == 0 || !text.at(i - 1).isHighSurrogate())) {
            // A lone low surrogate keeps the byte in its low eight bits: 0xDCE9 gives 0xE9, which
            // is 233, printed as three octal digits, "\351".
            safe += QStringLiteral("\\%1").arg(code & 0xFF, 3, 8, QLatin1Char('0'));
            continue;
        }
        switch (code) {
        case u'\\': safe += QLatin1String("\\\\"); continue;
        case u'\a': safe += QLatin1String("\\a"); continue;
        case u'\b': safe += QLatin1String("\\b"); continue;
        case u'\t': safe += QLatin1String("\\t"); continue;
        case u'\n': safe += QLatin1String("\\n"); continue;
        case u'\v': safe += QLatin1String("\\v"); continue;
        case u'\f': safe += QLatin1String("\\f"); continue;
        case u'\r': safe += QLatin1String("\\r"); continue;
        default: break;
        }
        // Any C0 control without a named escape, and DEL, is printed as its code in three octal
        // digits: ESC, 0x1B, becomes "\033".
        if (code < 0x20 || code == 0x7f) {
            safe += QStringLiteral("\\%1").arg(code, 3, 8, QLatin1Char('0'));
        } else if (code >= 0x80 && code <= 0x9f) {
            for (const char byte : QString(c).toUtf8())
                safe += QStringLiteral("\\%1").arg(uchar(byte), 3, 8, QLatin1Char('0'));
        } else {
            safe += c;
        }
    }
    return safe;
}

Prompts::Answer ConsolePrompts::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    QString plain = text;
    // CRLF is replaced before the lone CR, so that each pair gives one line break and not two.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = plain.split(QLatin1Char('\n'));
    // Each line is escaped on its own, so the breaks between lines stay real newlines rather than
    // becoming "\n".
    for (QString &line : lines)
        line = terminalText(line);
    m_out << lines.join(QLatin1Char('\n')) << Qt::endl;
    Q_UNUSED(caption);
    Q_UNUSED(icon);
    // Nothing waits for input: a yes/no question is always answered No, and every other question
    // is answered Ok.
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

void ConsolePrompts::messageWithDetails(const QString &caption, const QString &text, const QString &details, Icon icon)
{
    Q_UNUSED(details);
    message(caption, text, icon, Buttons::Ok);
}

void ConsolePrompts::reportError(const RuntimeError &error, const QString &procedure, int label)
{
    // As a command-line tool reports: one line, the program's name first.
    m_err << "vellumdrop: " << terminalText(error.description()) << " (" << procedure << ", step " << label << ")"
          << Qt::endl;
}
