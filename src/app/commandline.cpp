#include "commandline.h"

#include "common/appinfo.h"
#include "common/paths.h"
#include "imagelist/filedrop.h"

#include "shrink/resizeoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sched.h>

namespace {

QString absolute(const QString &path)
{
    QString result = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return result;
}

// Sides beyond this are no photograph's; the converter's own pixel limit applies as well.
constexpr int kMaxSide = 100000;
constexpr int kMaxJobs = 1024;

/// A whole number from `low` to `high` written in plain digits, else -1.
int wholeNumber(const QString &text, int low, int high)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return -1;
    const int value = text.toInt();
    return value >= low && value <= high ? value : -1;
}

} // namespace

int percentOfFraction(const QString &to)
{
    static const QRegularExpression fraction(QStringLiteral("^1/([0-9]{1,5})$"));
    const QRegularExpressionMatch match = fraction.match(to.trimmed());
    if (!match.hasMatch())
        return 0;
    const int divisor = match.captured(1).toInt();
    // 1/1 writes the same size again: no shrink.
    if (divisor < 2)
        return 0;
    return percentFromDivisor(match.captured(1));
}

int usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

CommandLineRequest parseCommandLine(const QStringList &arguments)
{
    CommandLineRequest request;
    bool optionsEnded = false;
    QStringList sizeOptions;
    auto fail = [&](const QString &message) {
        request.mode = CommandLineRequest::Mode::UsageError;
        request.error = message;
        return request;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            request.paths << absolute(argument);
            continue;
        }
        auto value = [&](const QString &name, QString &into) {
            if (argument.startsWith(name + QLatin1Char('='))) {
                into = argument.mid(name.size() + 1);
                return true;
            }
            if (argument == name && i + 1 < arguments.size()) {
                into = arguments[++i];
                return true;
            }
            return false;
        };
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            request.mode = CommandLineRequest::Mode::Help;
            return request;
        } else if (argument == QLatin1String("--version") || argument == QLatin1String("-V")) {
            request.mode = CommandLineRequest::Mode::Version;
            return request;
        } else if (argument == QLatin1String("--shrink")) {
            request.mode = CommandLineRequest::Mode::Shrink;
        } else if (argument.startsWith(QLatin1String("--to"))) {
            if (!value(QStringLiteral("--to"), request.to))
                return fail(QStringLiteral("option '--to' needs a value such as 1/2"));
            if (percentOfFraction(request.to) <= 0)
                return fail(QStringLiteral("'--to' takes 1/2, 1/3, 1/4 or 1/N with N a whole number from 2 to 199, "
                                           "not '%1'")
                                .arg(request.to));
        } else if (argument.startsWith(QLatin1String("--jobs"))) {
            QString text;
            if (!value(QStringLiteral("--jobs"), text) || (request.jobs = wholeNumber(text, 1, kMaxJobs)) < 0)
                return fail(
                    QStringLiteral("'--jobs' takes a whole number from 1 to %1, not '%2'").arg(kMaxJobs).arg(text));
        } else if (argument.startsWith(QLatin1String("--fit"))) {
            QString text;
            const bool given = value(QStringLiteral("--fit"), text);
            const QStringList sides = text.split(QLatin1Char('x'));
            if (!given || sides.size() != 2 || (request.boxWidth = wholeNumber(sides[0], 1, kMaxSide)) < 0
                || (request.boxHeight = wholeNumber(sides[1], 1, kMaxSide)) < 0)
                return fail(QStringLiteral("'--fit' takes a box WIDTHxHEIGHT such as 1920x1080, each side from 1 to %1 "
                                           "pixels, not '%2'")
                                .arg(kMaxSide)
                                .arg(text));
            sizeOptions << QStringLiteral("--fit");
        } else if (argument.startsWith(QLatin1String("--long-edge"))) {
            QString text;
            if (!value(QStringLiteral("--long-edge"), text) || (request.boxWidth = wholeNumber(text, 1, kMaxSide)) < 0)
                return fail(QStringLiteral("'--long-edge' takes a number of pixels from 1 to %1, not '%2'")
                                .arg(kMaxSide)
                                .arg(text));
            request.boxHeight = request.boxWidth;
            sizeOptions << QStringLiteral("--long-edge");
        } else if (argument.startsWith(QLatin1String("--format"))) {
            QString text;
            const bool given = value(QStringLiteral("--format"), text);
            const QString name = text == QLatin1String("jpeg") ? QStringLiteral("jpg") : text;
            if (!given || !QStringList{"jpg", "png", "webp", "keep"}.contains(name))
                return fail(QStringLiteral("'--format' takes jpg, png, webp or keep, not '%1'").arg(text));
            request.format = name == QLatin1String("keep") ? QString() : name;
        } else if (argument.startsWith(QLatin1String("--quality"))) {
            QString text;
            if (!value(QStringLiteral("--quality"), text) || (request.quality = wholeNumber(text, 1, 100)) < 0)
                return fail(QStringLiteral("'--quality' takes a whole number from 1 to 100, not '%1'").arg(text));
        } else if (argument == QLatin1String("--strip")) {
            request.strip = true;
        } else if (argument.startsWith(QLatin1String("--output"))) {
            if (!value(QStringLiteral("--output"), request.output))
                return fail(QStringLiteral("option '--output' needs a folder"));
            request.output = absolute(request.output);
        } else {
            return fail(QStringLiteral("unrecognized option '%1'").arg(argument));
        }
    }
    if (!request.to.isEmpty())
        sizeOptions.prepend(QStringLiteral("--to"));
    if (sizeOptions.size() > 1)
        return fail(QStringLiteral("'%1' and '%2' both choose the size: give one of '--to', '--fit' and '--long-edge'")
                        .arg(sizeOptions[0], sizeOptions[1]));
    const bool shrinkOptions = !request.output.isEmpty() || !sizeOptions.isEmpty() || request.jobs > 0
        || !request.format.isEmpty() || request.quality > 0 || request.strip;
    if (request.mode != CommandLineRequest::Mode::Shrink && shrinkOptions)
        return fail(
            QStringLiteral("'--to', '--fit', '--long-edge', '--format', '--quality', '--strip', '--jobs' "
                           "and '--output' go with '--shrink'"));
    if (request.mode == CommandLineRequest::Mode::Shrink && request.paths.isEmpty())
        return fail(QStringLiteral("'--shrink' needs at least one file or folder"));
    return request;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: vellumdrop [FILE|FOLDER]...\n"
        "  or:  vellumdrop --shrink [--to 1/N | --fit WxH | --long-edge N] [--format F]\n"
        "                  [--quality Q] [--strip] [--jobs N] [--output DIR] FILE|FOLDER...\n"
        "Shrink many images in one run.\n"
        "\n"
        "Without --shrink, open the window with the named files listed; a folder\n"
        "adds every file in it and in the folders below it.\n"
        "\n"
        "  --shrink        shrink the named files without a window, one line per file\n"
        "  --to FRACTION   reduce width and height to 1/2, 1/3, 1/4 or 1/N, N from 2\n"
        "                  to 199 (default: the reduction last chosen in the window)\n"
        "  --fit WxH       as large as fits inside W x H pixels (e.g. 1920x1080),\n"
        "                  aspect kept, never enlarged\n"
        "  --long-edge N   the longer side at most N pixels, never enlarged\n"
        "  --format F      jpg, png, webp or keep (default keep); the copy's name\n"
        "                  takes the new extension, transparency goes onto white in\n"
        "                  a JPEG\n"
        "  --quality Q     lossy quality, 1 to 100 (default: the source's own)\n"
        "  --strip         drop EXIF, XMP and comments (GPS position, camera details);\n"
        "                  the colour profile and the orientation are kept\n"
        "  --jobs N        shrink N files at once (default: one per processor)\n"
        "  --output DIR    write the reduced copies into DIR\n"
        "                  (default: the output folder last chosen in the window)\n"
        "  -h, --help      display this help and exit\n"
        "  -V, --version   output version information and exit\n"
        "\n"
        "A reduced copy keeps its source's file name (with --format, the new\n"
        "extension). A source image is never overwritten; of two files with the\n"
        "same name, the later one named is the one kept. The outputs are the same\n"
        "whatever --jobs is. Ctrl-C stops: files under way are abandoned, a second\n"
        "Ctrl-C ends at once. --shrink saves no settings.\n"
        "\n"
        "Exit status:\n"
        " 0  every file was shrunk,\n"
        " 1  some file was not shrunk,\n"
        " 2  the command line was wrong,\n"
        " 129  stopped by SIGHUP (the terminal was closed),\n"
        " 130  stopped by Ctrl-C (SIGINT),\n"
        " 143  stopped by SIGTERM.\n");
}

QString versionText()
{
    return QStringLiteral("vellumdrop (%1) %2\n").arg(appinfo::productName, appinfo::version)
        + appinfo::copyrightNotice;
}

QStringList addCommandLinePaths(ImageList &list, const QStringList &paths, Prompts &prompts,
                                QList<ListingProblem> *problems)
{
    QStringList present;
    QStringList missing;
    for (const QString &path : paths)
        (paths::FileExists(path) ? present : missing) << path;
    const QList<ListingProblem> leftOut = addDroppedPaths(list, present, prompts);
    if (problems)
        *problems += leftOut;
    return missing;
}
