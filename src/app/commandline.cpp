// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include "common/appinfo.h"
#include "common/paths.h"
#include "imagelist/filedrop.h"

#include "shrink/parallelbatch.h"
#include "shrink/resizeoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sched.h>

namespace {

QString absolute(const QString &path)
{
    // Resolves the path against the current folder and removes "." and ".." parts and repeated
    // slashes; the path is not required to exist.
    QString result = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return result;
}

// Sides beyond this are no photograph's; the converter's own pixel limit applies as well.
constexpr int kMaxSide = 100000;
// Upper bound for --jobs.
constexpr int kMaxJobs = 1024;

/// A whole number from `low` to `high` written in plain digits, else -1.
int wholeNumber(const QString &text, int low, int high)
{
    // At most nine digits, so toInt cannot overflow an int; signs, spaces, an empty string and a
    // decimal point all fail. Leading zeros pass: "007" reads as 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return -1;
    const int value = text.toInt();
    return value >= low && value <= high ? value : -1;
}

} // namespace

// Gives 0 for anything but "1/" followed by one to five digits (surrounding spaces allowed), and
// for 1/0 and 1/1. Other divisors are passed to percentFromDivisor, and the parser rejects any
// result of 0 or less.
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
    // Counts the processors this process may run on, not all those installed; 1 if the mask cannot
    // be read.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

namespace {

struct LongOption
{
    const char *name;
    bool takesValue;
};

// Every long option, so that a unique prefix can stand for one, as getopt_long allows.
constexpr LongOption kLongOptions[] = {
    {"files-from", true}, {"fit", true},         {"flat", false},     {"format", true},  {"help", false},
    {"jobs", true},       {"keep-dates", false}, {"long-edge", true}, {"null", false},   {"output", true},
    {"quality", true},    {"quiet", false},      {"shard", true},     {"shrink", false}, {"strip", false},
    {"to", true},         {"update", false},     {"version", false},
};

/// The option a long name or a unique prefix of one stands for, or nullptr with why in `error`.
const LongOption *findLongOption(const QString &name, QString &error)
{
    // An exact name wins at once. Otherwise every option the text begins is collected: "fo" means
    // only --format, "sh" matches both --shard and --shrink and is ambiguous, and "f" matches four
    // options.
    QList<const LongOption *> matches;
    for (const LongOption &option : kLongOptions) {
        const QString full = QString::fromLatin1(option.name);
        if (full == name)
            return &option;
        // An empty name matches nothing, so "--=x" is reported as unrecognized.
        if (!name.isEmpty() && full.startsWith(name))
            matches << &option;
    }
    if (matches.size() == 1)
        return matches.first();
    if (matches.isEmpty()) {
        error = QStringLiteral("unrecognized option '--%1'").arg(name);
    } else {
        QStringList names;
        for (const LongOption *option : std::as_const(matches))
            names << QStringLiteral("'--%1'").arg(QString::fromLatin1(option->name));
        error = QStringLiteral("option '--%1' is ambiguous; possibilities: %2").arg(name, names.join(QLatin1Char(' ')));
    }
    return nullptr;
}

/// "K/N" with 1 <= K <= N; false when it is not.
bool readShard(const QString &text, int &index, int &count)
{
    // One to six digits on each side; "3/2" and "1/0" fail. The two numbers are written back even
    // when the check fails.
    static const QRegularExpression shard(QStringLiteral("^([0-9]{1,6})/([0-9]{1,6})$"));
    const QRegularExpressionMatch match = shard.match(text);
    if (!match.hasMatch())
        return false;
    index = match.captured(1).toInt();
    count = match.captured(2).toInt();
    return count >= 1 && index >= 1 && index <= count;
}

} // namespace

CommandLineRequest parseCommandLine(const QStringList &arguments)
{
    CommandLineRequest request;
    bool optionsEnded = false;
    QStringList sizeOptions;
    // Marks the request as a usage error with the message and returns a copy, so each check can
    // stop parsing with a single return.
    auto fail = [&](const QString &message) {
        request.mode = CommandLineRequest::Mode::UsageError;
        request.error = message;
        return request;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // After "--", any argument, as well as a lone "-" and anything not starting with "-", is a
        // path and is made absolute like the others.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            request.paths << absolute(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("-h")) {
            request.mode = CommandLineRequest::Mode::Help;
            return request;
        }
        if (argument == QLatin1String("-V")) {
            request.mode = CommandLineRequest::Mode::Version;
            return request;
        }
        // Short options are only -h and -V; any other single-dash argument, a bundle such as "-hV"
        // included, is rejected.
        if (!argument.startsWith(QLatin1String("--")))
            return fail(QStringLiteral("unrecognized option '%1'").arg(argument));
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // The written name runs from after "--" up to "=" or to the end: for "--jobs=4", equals is
        // 6 and mid(2, 4) gives "jobs".
        const QString written = argument.mid(2, equals < 0 ? -1 : equals - 2);
        QString error;
        const LongOption *option = findLongOption(written, error);
        if (!option)
            return fail(error);
        const QString name = QString::fromLatin1(option->name);
        const QString spelled = QStringLiteral("--") + name;
        QString text;
        bool given = false;
        if (!option->takesValue && equals >= 0)
            return fail(QStringLiteral("option '%1' takes no value").arg(spelled));
        if (option->takesValue && equals >= 0) {
            text = argument.mid(equals + 1);
            given = true;
        } else if (option->takesValue && i + 1 < arguments.size()) {
            text = arguments[++i];
            given = true;
        }
        // --help and --version return at once and ignore the arguments after them, though an error
        // earlier on has already been returned.
        if (name == QLatin1String("help")) {
            request.mode = CommandLineRequest::Mode::Help;
            return request;
        } else if (name == QLatin1String("version")) {
            request.mode = CommandLineRequest::Mode::Version;
            return request;
        } else if (name == QLatin1String("shrink")) {
            request.mode = CommandLineRequest::Mode::Shrink;
        } else if (name == QLatin1String("to")) {
            if (!given)
                return fail(QStringLiteral("option '--to' needs a value such as 1/2"));
            request.to = text;
            if (percentOfFraction(request.to) <= 0)
                return fail(QStringLiteral("'--to' takes 1/2, 1/3, 1/4 or 1/N with N a whole number from 2 to 199, "
                                           "not '%1'")
                                .arg(request.to));
        } else if (name == QLatin1String("jobs")) {
            // The assignment stores -1 for a bad value, and the failure is returned at once.
            if (!given || (request.jobs = wholeNumber(text, 1, kMaxJobs)) < 0)
                return fail(
                    QStringLiteral("'--jobs' takes a whole number from 1 to %1, not '%2'").arg(kMaxJobs).arg(text));
        } else if (name == QLatin1String("fit")) {
            // Only a lower-case "x" separates the sides, so "1920X1080" is rejected.
            const QStringList sides = text.split(QLatin1Char('x'));
            if (!given || sides.size() != 2 || (request.boxWidth = wholeNumber(sides[0], 1, kMaxSide)) < 0
                || (request.boxHeight = wholeNumber(sides[1], 1, kMaxSide)) < 0)
                return fail(QStringLiteral("'--fit' takes a box WIDTHxHEIGHT such as 1920x1080, each side from 1 to %1 "
                                           "pixels, not '%2'")
                                .arg(kMaxSide)
                                .arg(text));
            sizeOptions << QStringLiteral("--fit");
        } else if (name == QLatin1String("long-edge")) {
            // One number sets both sides of the box, which makes it a square that the longer side
            // must fit.
            if (!given || (request.boxWidth = wholeNumber(text, 1, kMaxSide)) < 0)
                return fail(QStringLiteral("'--long-edge' takes a number of pixels from 1 to %1, not '%2'")
                                .arg(kMaxSide)
                                .arg(text));
            request.boxHeight = request.boxWidth;
            sizeOptions << QStringLiteral("--long-edge");
        } else if (name == QLatin1String("format")) {
            // "jpeg" is accepted as "jpg"; "keep" is stored as an empty format.
            const QString format = text == QLatin1String("jpeg") ? QStringLiteral("jpg") : text;
            if (!given || !QStringList{"jpg", "png", "webp", "keep"}.contains(format))
                return fail(QStringLiteral("'--format' takes jpg, png, webp or keep, not '%1'").arg(text));
            request.format = format == QLatin1String("keep") ? QString() : format;
        } else if (name == QLatin1String("quality")) {
            if (!given || (request.quality = wholeNumber(text, 1, 100)) < 0)
                return fail(QStringLiteral("'--quality' takes a whole number from 1 to 100, not '%1'").arg(text));
        } else if (name == QLatin1String("strip")) {
            request.strip = true;
        } else if (name == QLatin1String("output")) {
            if (!given || text.isEmpty())
                return fail(QStringLiteral("option '--output' needs a folder"));
            request.output = absolute(text);
        } else if (name == QLatin1String("flat")) {
            request.flat = true;
        } else if (name == QLatin1String("update")) {
            request.update = true;
        } else if (name == QLatin1String("keep-dates")) {
            request.keepDates = true;
        } else if (name == QLatin1String("quiet")) {
            request.quiet = true;
        } else if (name == QLatin1String("null")) {
            request.nullSeparated = true;
        } else if (name == QLatin1String("files-from")) {
            if (!given || text.isEmpty())
                return fail(QStringLiteral("option '--files-from' needs a file, or - for standard input"));
            // "-" stays as it is to mean standard input; any other name is made absolute.
            request.filesFrom = text == QLatin1String("-") ? text : absolute(text);
        } else if (name == QLatin1String("shard")) {
            if (!given || !readShard(text, request.shardIndex, request.shardCount))
                return fail(QStringLiteral("'--shard' takes K/N, the K-th of N shares with K from 1 to N "
                                           "(such as 2/4), not '%1'")
                                .arg(text));
        }
    }
    // --to is put first so it is named first in the conflict message. A size option given twice
    // also conflicts: "--fit" twice reports "'--fit' and '--fit'".
    if (!request.to.isEmpty())
        sizeOptions.prepend(QStringLiteral("--to"));
    if (sizeOptions.size() > 1)
        return fail(QStringLiteral("'%1' and '%2' both choose the size: give one of '--to', '--fit' and '--long-edge'")
                        .arg(sizeOptions[0], sizeOptions[1]));
    // Checked after the loop, so --shrink may come before or after its options; any of them given
    // without it is an error.
    const bool shrinkOptions = !request.output.isEmpty() || !sizeOptions.isEmpty() || request.jobs > 0
        || !request.format.isEmpty() || request.quality > 0 || request.strip || request.flat || request.update
        || request.keepDates || request.quiet || request.nullSeparated || !request.filesFrom.isEmpty()
        || request.shardCount > 0;
    if (request.mode != CommandLineRequest::Mode::Shrink && shrinkOptions)
        return fail(
            QStringLiteral("'--to', '--fit', '--long-edge', '--format', '--quality', '--strip', '--jobs', "
                           "'--output', '--flat', '--update', '--keep-dates', '--files-from', '--null', "
                           "'--quiet' and '--shard' go with '--shrink'"));
    if (request.nullSeparated && request.filesFrom.isEmpty())
        return fail(QStringLiteral("'--null' goes with '--files-from'"));
    // Either a path or --files-from must be given for --shrink.
    if (request.mode == CommandLineRequest::Mode::Shrink && request.paths.isEmpty() && request.filesFrom.isEmpty())
        return fail(QStringLiteral("'--shrink' needs at least one file or folder, or '--files-from'"));
    return request;
}

QString usageText()
{
    // %1 and %2 are filled from appinfo, and %3 is the per-file time limit in seconds.
    return QStringLiteral(
               "Usage: vellumdrop [FILE|FOLDER]...\n"
               "  or:  vellumdrop --shrink [--to 1/N | --fit WxH | --long-edge N] [--format F]\n"
               "                  [--quality Q] [--strip] [--jobs N] [--output DIR] [--flat]\n"
               "                  [--update] [--keep-dates] [--quiet] [--shard K/N]\n"
               "                  [--files-from LIST [--null]] [FILE|FOLDER]...\n"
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
               "  --flat          write every copy straight into DIR, as the window does,\n"
               "                  rather than at its path below the named folder\n"
               "  --update        leave a copy that exists and is at least as new as its\n"
               "                  source; count it as up to date\n"
               "  --keep-dates    give each copy its source's modification and access times\n"
               "  --files-from LIST  also shrink the files and folders named in LIST, one a\n"
               "                  line (- reads standard input)\n"
               "  --null          the names in LIST end with NUL bytes, not newlines\n"
               "  --shard K/N     shrink only the K-th of N equal shares of the files, K from\n"
               "                  1 to N, so that N machines share one run\n"
               "  --quiet         print only the files not shrunk and the summary\n"
               "  -h, --help      display this help and exit\n"
               "  -V, --version   output version information and exit\n"
               "\n"
               "A folder named with --shrink is mirrored: each copy goes to the path it has\n"
               "below that folder (DIR/2024/IMG_0001.JPG for FOLDER/2024/IMG_0001.JPG),\n"
               "folders made as needed; hidden files and folders are left out, and files\n"
               "are taken in the byte order of their paths. A FILE named directly goes\n"
               "into DIR itself, and so does a name in LIST that is absolute or climbs\n"
               "out with \"..\"; other relative names in LIST keep their path below DIR.\n"
               "The output folder may not lie inside a named folder, nor one inside it.\n"
               "A source image is never overwritten; of two files with the same output\n"
               "path, the later one named is the one kept. The outputs are the same\n"
               "whatever --jobs is. --update does not notice a change of --to, --fit,\n"
               "--long-edge, --quality, --strip or --format: use a new DIR then. Ctrl-C\n"
               "stops: files under way are abandoned and no half-written copy is left, so\n"
               "a run with --update finishes the job; a second Ctrl-C ends at once.\n"
               "--shrink saves no settings. A progress line (done, rate, time left) is\n"
               "shown when standard error is a terminal.\n"
               "A file that takes more than %3 seconds (more with more jobs than\n"
               "processors) is given up and reported as not shrunk; the rest go on.\n"
               "\n"
               "Exit status:\n"
               " 0  every file was shrunk or up to date,\n"
               " 1  some file was not shrunk,\n"
               " 2  the command line was wrong,\n"
               " 129  stopped by SIGHUP (the terminal was closed),\n"
               " 130  stopped by Ctrl-C (SIGINT),\n"
               " 143  stopped by SIGTERM.\n"
               "\n"
               "Report bugs to: %1\n"
               "Vellumdrop home page: <%2>\n")
        .arg(appinfo::supportEmail, appinfo::homePage, QString::number(kFileTimeLimitSeconds));
}

QString versionText()
{
    return QStringLiteral("vellumdrop (%1) %2\n").arg(appinfo::productName, appinfo::version)
        + appinfo::copyrightNotice;
}

QStringList addCommandLinePaths(ImageList &list, const QStringList &paths, Prompts &prompts,
                                QList<ListingProblem> *problems)
{
    // Paths are sorted by whether they exist, each group keeping the order given; only those that
    // exist are passed to addDroppedPaths.
    QStringList present;
    QStringList missing;
    for (const QString &path : paths)
        (paths::FileExists(path) ? present : missing) << path;
    const QList<ListingProblem> leftOut = addDroppedPaths(list, present, prompts);
    // The listing problems are appended only when a list was passed in; the missing paths are
    // returned for the caller to report.
    if (problems)
        *problems += leftOut;
    return missing;
}
