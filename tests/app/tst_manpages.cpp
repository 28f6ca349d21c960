// SPDX-License-Identifier: GPL-3.0-or-later
// The manual pages are written by hand; these checks keep them level with the programs' --help.
#include "testenv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

// Each row runs a built program with --help and compares what it prints with the program's manual
// page source.
class TestManPages : public QObject
{
    Q_OBJECT
private slots:
    void pageNamesWhatHelpNames_data();
    void pageNamesWhatHelpNames();
};

namespace {

// Returns an empty string when the program does not finish within 30 s or exits non-zero; the
// caller's isEmpty check then reports the program's path.
QString helpOf(const QString &program)
{
    QProcess process;
    process.start(program, {QStringLiteral("--help")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// The page as a reader sees its words: roff's escaped dashes and font changes taken out.
QString pageText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    // roff spells a hyphen "\-", so "\-\-output" on the page becomes "--output" and can match the
    // help.
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // The pattern matches a literal backslash, f and one of B, I, R or P, which strips the font
    // changes \fB, \fI, \fR and \fP.
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return text;
}

} // namespace

void TestManPages::pageNamesWhatHelpNames_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    QTest::newRow("vellumdrop") << QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop")
                                << QStringLiteral(VELLUMDROP_SOURCE_DIR "/doc/man/vellumdrop.1");
    QTest::newRow("vellumdrop-convert") << QStringLiteral(VELLUMDROP_BIN_DIR "/vellumdrop-convert")
                                        << QStringLiteral(VELLUMDROP_SOURCE_DIR "/doc/man/vellumdrop-convert.1");
}

// Every option the help lists is described on the page, and every exit code it lists is under EXIT STATUS.
void TestManPages::pageNamesWhatHelpNames()
{
    QFETCH(QString, program);
    QFETCH(QString, page);
    const QString help = helpOf(program);
    QVERIFY2(!help.isEmpty(), qPrintable(program));
    const QString text = pageText(page);
    QVERIFY2(!text.isEmpty(), qPrintable(page));

    // Matches one or two dashes and then a letter, not directly after a word character or dash, so
    // "re-run" gives no "-run". In "--output DIR" it captures "--output".
    const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[a-zA-Z][a-zA-Z-]*)"));
    for (const QRegularExpressionMatch &match : option.globalMatch(help)) {
        const QString name = match.captured(1);
        // The name must stand alone on the page: the surrounding lookarounds stop "--to" from
        // matching inside a longer option such as "--top".
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(name)
                                                  + QStringLiteral("(?![\\w-])"))),
                 qPrintable(page + QStringLiteral(" does not name ") + name));
    }

    // The help must contain a line starting "Exit status:" or "Exit codes:"; codes are read only
    // from that line onward.
    const qsizetype exitAt =
        help.indexOf(QRegularExpression(QStringLiteral("^Exit (status|codes):"), QRegularExpression::MultilineOption));
    QVERIFY(exitAt >= 0);
    const QString exitStatus = text.mid(text.indexOf(QStringLiteral(".SH EXIT STATUS")));
    // A line may give several codes: " 130, 143  stopped by ...".
    const QRegularExpression codeLine(QStringLiteral("^ +(\\d+(?:, \\d+)*) "), QRegularExpression::MultilineOption);
    int codes = 0;
    for (const QRegularExpressionMatch &match : codeLine.globalMatch(help.mid(exitAt))) {
        for (const QString &code : match.captured(1).split(QStringLiteral(", "))) {
            ++codes;
            // Each code must appear on its own ".B <code>" line in the page text from EXIT STATUS
            // on.
            QVERIFY2(exitStatus.contains(QRegularExpression(QStringLiteral("^\\.B ") + code + QStringLiteral("$"),
                                                            QRegularExpression::MultilineOption)),
                     qPrintable(page + QStringLiteral(" has no exit status ") + code));
        }
    }
    // At least one code must be found, so a help text whose codes fail to parse does not pass with
    // nothing checked.
    QVERIFY(codes > 0);
}

VELLUMDROP_TEST_MAIN(TestManPages)
#include "tst_manpages.moc"
