// SPDX-License-Identifier: GPL-3.0-or-later
#include "prompts.h"

#include "errorreport.h"
#include "runtimeerror.h"

#include <QFileInfo>

void Prompts::reportError(const RuntimeError &error, const QString &procedure, int label)
{
    // The default report is the warning box; a subclass that overrides reportError skips it
    // entirely.
    showErrorReport(*this, error, procedure, label);
}

QString openFilesResult(const QStringList &paths, int maxFileSize)
{
    if (paths.isEmpty())
        return QString();
    QString result;
    if (paths.size() == 1) {
        result = paths.first();
    } else {
        // For several picks the folder comes from the first path only, and each name is appended
        // after a NUL.
        result = QFileInfo(paths.first()).absolutePath();
        for (const QString &path : paths)
            result += QChar(u'\0') + QFileInfo(path).fileName();
    }
    // The buffer also holds the closing terminator (two after a list).
    const qsizetype needed = result.size() + (paths.size() == 1 ? 1 : 2);
    // Two picks "/a/x.jpg" and "/a/y.jpg" give "/a\0x.jpg\0y.jpg", 14 characters, so needed is 16;
    // a maxFileSize of 15 throws 20476.
    if (needed > maxFileSize)
        throw RuntimeError(RuntimeError::DialogBufferTooSmall);
    return result;
}

QStringList filterPatterns(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    if (parts.size() < 2)
        return {};
    // Only the second "|" field counts; empty entries from ";;" or a trailing ";" are dropped, and
    // a filter without "|" yields no patterns.
    return parts.at(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString anyCaseNameFilter(const QString &filter)
{
    QStringList patterns;
    for (const QString &pattern : filterPatterns(filter)) {
        QString anyCase;
        for (const QChar c : pattern) {
            const QChar lower = c.toLower();
            const QChar upper = c.toUpper();
            // Characters with no case pair, such as "*", "." or digits, are copied unchanged.
            if (lower != upper)
                anyCase += QLatin1Char('[') + lower + upper + QLatin1Char(']');
            else
                anyCase += c;
        }
        patterns << anyCase;
    }
    // The description is the text before the first "|", trimmed.
    const QString description = filter.section(QLatin1Char('|'), 0, 0).trimmed();
    return description + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}
