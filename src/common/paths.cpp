#include "paths.h"

#include "runtimeerror.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace paths {

namespace {

QString collapseDoubledSeparators(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out.append(text.at(i));
        // One pass over non-overlapping pairs: skip the second of a pair.
        if (text.at(i) == QLatin1Char('/') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('/'))
            ++i;
    }
    return out;
}

} // namespace

QString NormalizePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return collapseDoubledSeparators(path);
    qsizetype first = 1;
    while (first < path.size() && path.at(first) == QLatin1Char('/'))
        ++first;
    return QLatin1Char('/') + collapseDoubledSeparators(path.mid(first));
}

QString FileNameFromPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0;
}

bool IsFolder(const QString &path)
{
    try {
        return (fileAttributes(path) & Directory) != 0;
    } catch (const RuntimeError &) {
        return false;
    }
}

int fileAttributes(const QString &path)
{
    if (path.isEmpty())
        throw RuntimeError(RuntimeError::FileNotFound);
    const QByteArray encodedPath = native(path);
    struct stat st;
    if (::lstat(encodedPath.constData(), &st) != 0)
        throw RuntimeError::fromErrno(errno, path.endsWith(QLatin1Char('/')));

    int attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= ReparsePoint;
        struct stat target;
        if (::stat(encodedPath.constData(), &target) == 0)
            st = target;
    }
    if (S_ISDIR(st.st_mode))
        attributes |= Directory;
    else if (S_ISREG(st.st_mode))
        attributes |= Archive;
    if (!(st.st_mode & S_IWUSR))
        attributes |= ReadOnly;

    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (FileNameFromPath(trimmed).startsWith(QLatin1Char('.'))
        && trimmed != QLatin1String(".") && trimmed != QLatin1String(".."))
        attributes |= Hidden;
    return attributes;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString temporaryFolder()
{
    const QByteArray fromEnvironment = qgetenv("TMPDIR");
    struct stat st;
    // A relative TMPDIR would make a path in whatever folder we happen to be in.
    if (fromEnvironment.startsWith('/') && ::stat(fromEnvironment.constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && ::access(fromEnvironment.constData(), W_OK | X_OK) == 0) {
        QString folder = QFile::decodeName(fromEnvironment);
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return folder;
    }
    return QStringLiteral("/tmp");
}

} // namespace paths
