// SPDX-License-Identifier: GPL-3.0-or-later
#include "treelist.h"

#include "common/paths.h"
#include "common/runtimeerror.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Lets a std::unique_ptr close the listing handle on every way out of the loop body, including
// each continue.
struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Other covers anything not walked or listed: FIFOs, devices, sockets, broken links and links to
// folders.
enum class Kind { Other, File, Folder };

/// What an entry is: a folder only when it is one itself (a link to a folder
/// is not followed, so the walk cannot loop), a file also through a link.
Kind kindOf(const QByteArray &path, unsigned char type)
{
    struct stat st;
    // The directory entry's own type is trusted when the file system fills it in; an lstat is only
    // paid for DT_UNKNOWN.
    if (type == DT_DIR)
        return Kind::Folder;
    if (type == DT_REG)
        return Kind::File;
    if (type == DT_UNKNOWN) {
        if (::lstat(path.constData(), &st) != 0)
            return Kind::Other;
        if (S_ISDIR(st.st_mode))
            return Kind::Folder;
        if (S_ISREG(st.st_mode))
            return Kind::File;
        // Only a link falls through to the final stat; anything else that is neither a folder nor
        // a regular file ends here as Other.
        if (!S_ISLNK(st.st_mode))
            return Kind::Other;
    } else if (type != DT_LNK) {
        return Kind::Other;
    }
    // stat follows the link, so a link to a regular file counts as a File, while a link to a
    // folder gives Other and is never entered.
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

bool holdsControl(const QByteArray &name)
{
    // Checks raw bytes: below 32 or 127 only, so bytes of multi-byte UTF-8 characters (all 128 or
    // above) pass.
    return std::any_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 32 || uchar(c) == 127; });
}

} // namespace

QList<TreeFile> listTreeFiles(const QString &folder, QList<ListingProblem> &problems)
{
    QByteArray root = paths::native(folder);
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    // Relative paths as bytes: sorted as bytes, turned into text once.
    std::vector<QByteArray> files;
    // The empty relative path stands for the root itself; taking from the back walks depth-first,
    // and the order does not matter because the files are sorted afterwards.
    std::vector<QByteArray> pending{QByteArray()};
    while (!pending.empty()) {
        const QByteArray relativeFolder = std::move(pending.back());
        pending.pop_back();
        const QByteArray absoluteFolder = relativeFolder.isEmpty() ? root : root + '/' + relativeFolder;
        const QString shownFolder = paths::fromNative(absoluteFolder);
        // Only subfolders get the System test, so a root named on the command line is listed even
        // when it is such a mount point.
        if (!relativeFolder.isEmpty()) {
            try {
                // A kernel pseudo file system holds none of the user's files.
                if (paths::fileAttributes(shownFolder) & paths::System)
                    continue;
            } catch (const RuntimeError &error) {
                problems.append({shownFolder, error.description()});
                continue;
            }
        }
        const std::unique_ptr<DIR, DirCloser> dir(::opendir(absoluteFolder.constData()));
        if (!dir) {
            problems.append({shownFolder, RuntimeError::fromErrno(errno, true).description()});
            continue;
        }
        errno = 0;
        while (const dirent *entry = ::readdir(dir.get())) {
            const QByteArray name(entry->d_name);
            // This also drops "." and "..", so the walk never re-enters the current or parent
            // folder.
            if (name.startsWith('.') || name.startsWith('~')) {
                // errno must be 0 before the next readdir, because a NULL return with errno still
                // 0 is the only sign of a normal end.
                errno = 0;
                continue;
            }
            const QByteArray relative = relativeFolder.isEmpty() ? name : relativeFolder + '/' + name;
            switch (kindOf(absoluteFolder + '/' + name, entry->d_type)) {
            case Kind::File: files.push_back(relative); break;
            case Kind::Folder:
                if (holdsControl(name))
                    problems.append({paths::fromNative(absoluteFolder + '/' + name),
                                     QStringLiteral("folder left out: its name holds a control character")});
                else
                    pending.push_back(relative);
                break;
            case Kind::Other: break;
            }
            // kindOf's lstat or stat can leave errno set; without this reset a failed look at one
            // entry would be reported as a failed listing of the whole folder.
            errno = 0;
        }
        if (errno != 0)
            problems.append({shownFolder, RuntimeError::fromErrno(errno, true).description()});
    }
    // Byte order puts "A" (0x41) before "a" (0x61) and "a.txt" before "a/b", since "." (0x2E)
    // sorts before "/" (0x2F).
    std::sort(files.begin(), files.end());
    const QString base = paths::fromNative(root);
    QList<TreeFile> listed;
    listed.reserve(qsizetype(files.size()));
    for (const QByteArray &relative : files) {
        const QString text = paths::fromNative(relative);
        // path is the root joined with the relative text; relative is what the caller places below
        // the output folder.
        listed.append({paths::joinPath(base, text), text});
    }
    return listed;
}
