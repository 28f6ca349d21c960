#include "commandline.h"

#include "common/appinfo.h"
#include "common/paths.h"
#include "imagelist/filedrop.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString absolute(const QString &path)
{
    QString result = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return result;
}

} // namespace

CommandLineRequest parseCommandLine(const QStringList &arguments)
{
    CommandLineRequest request;
    bool optionsEnded = false;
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
        } else if (argument.startsWith(QLatin1String("--output"))) {
            if (!value(QStringLiteral("--output"), request.output))
                return fail(QStringLiteral("option '--output' needs a folder"));
            request.output = absolute(request.output);
        } else {
            return fail(QStringLiteral("unrecognized option '%1'").arg(argument));
        }
    }
    if (request.mode != CommandLineRequest::Mode::Shrink && (!request.to.isEmpty() || !request.output.isEmpty()))
        return fail(QStringLiteral("'--to' and '--output' go with '--shrink'"));
    if (request.mode == CommandLineRequest::Mode::Shrink && request.paths.isEmpty())
        return fail(QStringLiteral("'--shrink' needs at least one file or folder"));
    return request;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: vellumdrop [FILE|FOLDER]...\n"
        "  or:  vellumdrop --shrink [--to 1/2|1/3|1/4|1/N] [--output DIR] FILE|FOLDER...\n"
        "Shrink many images in one run.\n"
        "\n"
        "Without --shrink, open the window with the named files listed; a folder\n"
        "adds every file in it and in the folders below it.\n"
        "\n"
        "  --shrink        shrink the named files without a window, one line per file\n"
        "  --to FRACTION   reduce width and height to 1/2, 1/3, 1/4 or 1/N\n"
        "                  (default: the reduction last chosen in the window)\n"
        "  --output DIR    write the reduced copies into DIR\n"
        "                  (default: the output folder last chosen in the window)\n"
        "  -h, --help      display this help and exit\n"
        "  -V, --version   output version information and exit\n"
        "\n"
        "A reduced copy keeps its source's file name. A source image is never\n"
        "overwritten. --shrink saves no settings.\n"
        "\n"
        "Exit status:\n"
        " 0  every file was shrunk,\n"
        " 1  some file was not shrunk,\n"
        " 2  the command line was wrong.\n");
}

QString versionText()
{
    return QStringLiteral("vellumdrop (%1) %2\n").arg(appinfo::productName, appinfo::version);
}

QStringList addCommandLinePaths(ImageList &list, const QStringList &paths, Prompts &prompts)
{
    QStringList present;
    QStringList missing;
    for (const QString &path : paths)
        (paths::FileExists(path) ? present : missing) << path;
    addDroppedPaths(list, present, prompts);
    return missing;
}
