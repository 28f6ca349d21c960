// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandlinefiles.h"

#include "commandline.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "folders/treelist.h"
#include "shrink/batchrules.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A file found through what was named, before it is given its share.
struct Found
{
    QString source;
    QString relative; ///< its copy's path below the output folder
};

/// The path with every link resolved, or "" when it cannot be.
QString resolved(const QString &path)
{
    char buffer[PATH_MAX];
    return ::realpath(paths::native(path).constData(), buffer) ? paths::fromNative(QByteArray(buffer)) : QString();
}

bool isWithin(const QString &inner, const QString &outer)
{
    return inner == outer || outer == QLatin1String("/") || inner.startsWith(outer + QLatin1Char('/'));
}

/// Why a named folder and the output folder may not be used together, or "".
QString overlap(const QString &folder, const QString &outputFolder)
{
    const QString source = resolved(folder);
    const QString output = resolved(outputFolder);
    if (source.isEmpty() || output.isEmpty())
        return QString();
    if (source == output)
        return QStringLiteral("the named folder %1 is the output folder; give an output folder outside it").arg(folder);
    if (isWithin(output, source))
        return QStringLiteral("the output folder %1 is inside the named folder %2; give an output folder outside it")
            .arg(outputFolder, folder);
    if (isWithin(source, output))
        return QStringLiteral("the named folder %1 is inside the output folder %2; give an output folder outside it")
            .arg(folder, outputFolder);
    return QString();
}

/// The path below the output folder that a name from a list keeps: as it is
/// written when it is relative and stays below the current folder, else "".
QString keptRelative(const QString &written)
{
    if (written.startsWith(QLatin1Char('/')))
        return QString();
    const QString clean = QDir::cleanPath(written);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")) || clean == QLatin1String("."))
        return QString();
    return clean;
}

bool atLeastAsNew(const struct timespec &copy, const struct timespec &source)
{
    return copy.tv_sec > source.tv_sec || (copy.tv_sec == source.tv_sec && copy.tv_nsec >= source.tv_nsec);
}

/// A copy that exists and is at least as new as its source (links followed).
bool upToDate(const QString &source, const QString &copy)
{
    struct stat from;
    struct stat to;
    return ::stat(paths::native(copy).constData(), &to) == 0 && S_ISREG(to.st_mode)
        && ::stat(paths::native(source).constData(), &from) == 0 && atLeastAsNew(to.st_mtim, from.st_mtim);
}

/// Makes the folders of relativeFolder below root, one level at a time and
/// never through a symbolic link, so that no copy is written outside the
/// output folder. Returns why it cannot, or "".
QString makeFolders(const QString &root, const QString &relativeFolder)
{
    int fd = ::open(paths::native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return RuntimeError::fromErrno(errno, true).description();
    QString reached = root;
    const QStringList parts = relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QByteArray name = paths::native(part);
        reached = paths::joinPath(reached, part);
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // The mode comes from the umask, as mkdir(1) gives it.
            if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                ::close(fd);
                return QStringLiteral("cannot create the folder %1: %2")
                    .arg(reached, RuntimeError::fromErrno(error, true).description());
            }
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int error = errno;
            struct stat st;
            const bool link = ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            const bool other = !link && error == ENOTDIR;
            ::close(fd);
            if (link)
                return QStringLiteral("the output folder %1 is a symbolic link; nothing is written through it")
                    .arg(reached);
            if (other)
                return QStringLiteral("%1 is in the way of the output folder: it is not a folder").arg(reached);
            return QStringLiteral("cannot open the folder %1: %2")
                .arg(reached, RuntimeError::fromErrno(error, true).description());
        }
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    return QString();
}

QString parentOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

} // namespace

bool readNameList(const QString &listFile, bool nullSeparated, QStringList &names, QString &error)
{
    const bool standardInput = listFile == QLatin1String("-");
    const int fd = standardInput ? STDIN_FILENO : ::open(paths::native(listFile).constData(), O_RDONLY | O_CLOEXEC);
    QByteArray bytes;
    int failure = fd < 0 ? errno : 0;
    char buffer[1 << 16];
    while (failure == 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
            failure = errno;
    }
    if (fd >= 0 && !standardInput)
        ::close(fd);
    if (failure != 0) {
        error = QStringLiteral("cannot read the list %1: %2")
                    .arg(standardInput ? QStringLiteral("on standard input") : listFile,
                         RuntimeError::fromErrno(failure).description());
        return false;
    }
    for (const QByteArray &name : bytes.split(nullSeparated ? '\0' : '\n')) {
        if (!name.isEmpty())
            names << paths::fromNative(name);
    }
    return true;
}

QList<bool> shareOf(const QList<int> &owner, int index, int shares)
{
    const qint64 count = owner.size();
    QList<bool> taken(owner.size(), false);
    for (qsizetype i = 0; i < owner.size(); ++i)
        taken[i] = qint64(owner[i]) * shares / count + 1 == index;
    return taken;
}

FilePlan planFiles(const CommandLineRequest &request, const QString &outputFolder, const QString &format)
{
    FilePlan plan;
    // What was named: the command line's paths, then the list's names as they are written.
    struct Named
    {
        QString path;
        QString written; ///< for a name from a list; "" for the command line
    };
    QList<Named> named;
    for (const QString &path : request.paths)
        named.append({path, QString()});
    if (!request.filesFrom.isEmpty()) {
        QStringList names;
        if (!readNameList(request.filesFrom, request.nullSeparated, names, plan.error))
            return plan;
        for (const QString &name : std::as_const(names))
            named.append({QDir::cleanPath(QFileInfo(name).absoluteFilePath()), name});
    }

    QList<Found> found;
    for (const Named &item : std::as_const(named)) {
        const QString kept = request.flat ? QString() : keptRelative(item.written);
        if (paths::IsFolder(item.path)) {
            plan.error = overlap(item.path, outputFolder);
            if (!plan.error.isEmpty())
                return plan;
            const QList<TreeFile> files = listTreeFiles(item.path, plan.problems);
            for (const TreeFile &file : files) {
                const QString relative = request.flat ? paths::FileNameFromPath(file.relative)
                    : kept.isEmpty()                  ? file.relative
                                                      : kept + QLatin1Char('/') + file.relative;
                found.append({file.path, relative});
            }
        } else if (paths::FileExists(item.path)) {
            found.append({item.path, kept.isEmpty() ? paths::FileNameFromPath(item.path) : kept});
        } else {
            plan.problems.append({item.path, QStringLiteral("No such file or folder")});
        }
    }

    // One file named twice for one copy is one file to shrink.
    QList<BatchFile> all;
    QStringList folders; ///< of each file's copy, below the output folder
    QSet<QPair<QString, QString>> seen;
    for (const Found &file : std::as_const(found)) {
        const QString folder = parentOf(file.relative);
        const QString name = outputFileName(file.relative, format);
        const QString output =
            paths::joinPath(outputFolder, folder.isEmpty() ? name : folder + QLatin1Char('/') + name);
        if (seen.contains({file.source, output}))
            continue;
        seen.insert({file.source, output});
        all.append({file.source, output, QString()});
        folders << folder;
    }

    plan.total = int(all.size());
    // The last file of an output path wins; its position decides the share of every file of that path.
    QHash<QString, int> last;
    for (qsizetype i = 0; i < all.size(); ++i)
        last.insert(all[i].output, int(i));
    QList<int> owner;
    owner.reserve(all.size());
    for (const BatchFile &file : std::as_const(all))
        owner << last.value(file.output);
    const QList<bool> taken =
        request.shardCount > 0 ? shareOf(owner, request.shardIndex, request.shardCount) : QList<bool>(all.size(), true);

    QHash<QString, QString> folderRefusals;
    QHash<int, bool> current; ///< whether the copy of each output path's last file is up to date
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!taken[i])
            continue;
        ++plan.listed;
        BatchFile file = all[i];
        const QString &folder = folders[i];
        if (!folder.isEmpty()) {
            auto known = folderRefusals.constFind(folder);
            if (known == folderRefusals.cend())
                known = folderRefusals.insert(folder, makeFolders(outputFolder, folder));
            file.refusal = known.value();
        }
        if (request.update && file.refusal.isEmpty()) {
            // Decided once for each output path, by its last file: an earlier
            // file never replaces the last one's up-to-date copy.
            const int decider = owner[i];
            auto known = current.constFind(decider);
            if (known == current.cend())
                known = current.insert(decider, upToDate(all[decider].input, all[decider].output));
            if (known.value()) {
                if (decider == int(i)) {
                    ++plan.upToDate;
                    continue;
                }
                file.refusal = replacedReason(all[decider].input);
            }
        }
        plan.files.append(file);
    }
    return plan;
}
