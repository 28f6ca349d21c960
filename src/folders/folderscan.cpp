// SPDX-License-Identifier: GPL-3.0-or-later
#include "folderscan.h"

#include "common/errorreport.h"
#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/windowyield.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The procedure path the error report quotes for the scan.
const QString kScanProcedure = QStringLiteral("Harrowfen2021/08/31.AddFolder.GetSubDirectories2016");

constexpr qsizetype kPathLimit = 260;
constexpr int kHiddenSystemFolder = paths::Directory | paths::Hidden | paths::System;
constexpr int kHiddenSystemJunction = kHiddenSystemFolder | paths::ReparsePoint;

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The scan's "get the folder": a folder that is gone, or a file in its place,
// is a path that was not found.
void requireFolder(const QString &folder)
{
    struct stat st;
    if (::stat(paths::native(folder).constData(), &st) != 0)
        throw RuntimeError::fromErrno(errno, true);
    if (!S_ISDIR(st.st_mode))
        throw RuntimeError(RuntimeError::PathNotFound);
}

// The file-system root or a mount point: the root's parent is itself, and a
// mount point sits on another device than its parent. The mount point of a
// kernel pseudo file system (the one folder that carries the system bit) is
// no root: it holds none of the user's files, and it is left out.
bool isRootFolder(const QString &folder, int attributes)
{
    if (attributes & paths::System)
        return false;
    struct stat self;
    struct stat parent;
    if (::stat(paths::native(folder).constData(), &self) != 0
        || ::stat(paths::native(folder + QStringLiteral("/..")).constData(), &parent) != 0)
        throw RuntimeError::fromErrno(errno, true);
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Hidden system folders and junctions are known by their exact attribute
// word (one with the archive bit as well is entered); a root always passes.
bool isPassedOver(const QString &folder)
{
    const int attributes = paths::fileAttributes(folder);
    return (attributes == kHiddenSystemFolder || attributes == kHiddenSystemJunction)
        && !isRootFolder(folder, attributes);
}

// A symbolic link is never a subfolder to the scan: a link that points back
// up the tree would make it loop or list files twice.
bool isRealSubfolder(const QByteArray &folder, const dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return ::lstat((folder + entry->d_name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name that the locale's encoding cannot carry reads back as other bytes;
// it is taken as holding an unrepresentable character, that is a "?".
bool holdsQuestionMark(const QString &name, const char *bytes)
{
    return name.contains(QLatin1Char('?')) || paths::native(name) != QByteArray(bytes);
}

// Appends every acceptable subfolder of folder to found, in the file
// system's order; throws when the folder cannot be listed.
void appendSubfolders(const QString &folder, FolderList &found)
{
    const QByteArray nativeFolder = paths::native(folder);
    DirHandle dir(::opendir(nativeFolder.constData()));
    if (!dir)
        throw RuntimeError::fromErrno(errno, true);
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (isRealSubfolder(nativeFolder, entry)) {
            yieldToWindow();
            const QString name = QFile::decodeName(entry->d_name);
            const bool skip = name.size() >= kPathLimit || IsUnsafeFolderName(name)
                || holdsQuestionMark(name, entry->d_name) || name == QLatin1String(".") || name == QLatin1String("..");
            if (!skip)
                found.append(folder + name + QLatin1Char('/'));
        }
        errno = 0;
    }
    if (errno != 0)
        throw RuntimeError::fromErrno(errno, true);
}

// A folder that cannot be listed (permission denied, path not found) leaves
// the result; any other failure only ends its listing.
void forgetUnlistable(FolderList &folders, const QString &folder, const RuntimeError &error)
{
    if (error.number() != RuntimeError::PermissionDenied && error.number() != RuntimeError::PathNotFound)
        return;
    const qsizetype position = folders.indexOf(folder);
    if (position >= 0)
        folders.removeAt(position);
}

} // namespace

void GetSubDirectories2016(FolderList &folders, bool recurse, Prompts &prompts)
{
    StepTrap trap = reportingTrap(prompts, kScanProcedure);
    FolderList found;

    // Until the first folder is entered each failing step is reported and the
    // walk goes on; from then on a failure silently ends the current folder.
    bool armed = false;
    auto step = [&](int label, const std::function<void()> &body) {
        if (armed)
            body();
        else
            trap.step(label, body);
    };
    auto test = [&](int label, const std::function<bool()> &condition) {
        return armed ? condition() : trap.test(label, condition);
    };

    const FolderList entries = folders;
    for (const QString &folder : entries) {
        try {
            if (!test(108, [&] { return paths::IsFolder(folder); }))
                continue;
            if (test(110, [&] { return folder.size() >= kPathLimit; }))
                continue;
            step(112, [&] { requireFolder(folder); });
            step(114, yieldToWindow);
            if (!test(116, [&] { return !isPassedOver(folder); }))
                continue;
            armed = true;
            appendSubfolders(folder, found);
        } catch (const RuntimeError &error) {
            forgetUnlistable(folders, folder, error);
        } catch (const std::exception &) {
            // Ends this folder's listing, like any failure that is not 70 or 76.
        }
    }

    if (recurse && !found.isEmpty())
        trap.step(150, [&] { GetSubDirectories2016(found, true, prompts); });

    for (const QString &subfolder : std::as_const(found)) {
        if (!trap.test(154, [&] { return paths::IsFolder(subfolder); }))
            continue;
        trap.step(156, yieldToWindow);
        if (trap.test(158, [&] { return !isPassedOver(subfolder); }))
            trap.step(160, [&] { folders.append(subfolder); });
    }
}

QStringList ListFolderFiles(const QString &folder, const QString &pattern, QList<ListingProblem> *problems)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    DirHandle dir(::opendir(paths::native(base).constData()));
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw RuntimeError::fromErrno(errno, true);
    }
    QStringList names;
    names.reserve(100);
    int uncarried = 0;
    const QByteArray nativeBase = paths::native(base);
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_type != DT_DIR) {
            const QString name = QFile::decodeName(entry->d_name);
            if (paths::native(name) != QByteArray(entry->d_name)) {
                struct stat st;
                if (matchesWildcard(name, pattern) && ::stat((nativeBase + entry->d_name).constData(), &st) == 0
                    && S_ISREG(st.st_mode))
                    ++uncarried;
            } else if (matchesWildcard(name, pattern) && IsPlainFile(base + name)) {
                names.append(name);
            }
        }
        errno = 0;
    }
    if (errno != 0)
        throw RuntimeError::fromErrno(errno, true);
    if (uncarried > 0 && problems)
        problems->append(
            {base.size() > 1 ? base.chopped(1) : base,
             uncarried == 1 ? QStringLiteral("1 file whose name is not valid UTF-8 was left out")
                            : QStringLiteral("%1 files whose names are not valid UTF-8 were left out").arg(uncarried)});
    return names;
}

bool IsPlainFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray nativePath = paths::native(path);
    // Look before opening: opening a FIFO waits for a writer, and opening a
    // device can have effects of its own.
    struct stat st;
    if (::stat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool IsUnsafeFolderName(const QString &name)
{
    for (const char32_t code : name.toUcs4()) {
        if (code < 32 || (code >= 127 && code <= 159) || code == U'?')
            return true;
    }
    return false;
}

bool matchesWildcard(const QString &name, const QString &pattern)
{
    if (pattern == QLatin1String("*.*"))
        return true;
    const QString text = name.toCaseFolded();
    const QString wild = pattern.toCaseFolded();
    // Greedy match with one backtrack point: the last "*" seen.
    qsizetype t = 0;
    qsizetype w = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (t < text.size()) {
        if (w < wild.size() && (wild.at(w) == QLatin1Char('?') || wild.at(w) == text.at(t))) {
            ++t;
            ++w;
        } else if (w < wild.size() && wild.at(w) == QLatin1Char('*')) {
            starAt = w++;
            resumeAt = t;
        } else if (starAt >= 0) {
            w = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (w < wild.size() && wild.at(w) == QLatin1Char('*'))
        ++w;
    return w == wild.size();
}
