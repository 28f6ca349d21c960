// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/// Small helpers that build real folder trees for the folder-scan tests.
namespace foldertree {

/// Makes every entry under root: a name ending in "/" is a folder, any other
/// a file holding its own name; parents are made as needed.
inline void make(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = root + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(entry.toUtf8());
    }
}

/// Makes a symbolic link at root/link pointing at target (taken as written).
inline bool link(const QString &root, const QString &link, const QString &target)
{
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(root + QLatin1Char('/') + link).constData())
        == 0;
}

inline bool fifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

/// Makes the permission bits bind this process even when it runs as root, by
/// giving up the capabilities that let root read and enter any folder.
/// Returns false when they still do not bind.
inline bool permissionsBind()
{
    if (::geteuid() == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[capability / 32].effective &= ~(1u << (capability % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0)
            return false;
    }
    const QString probe = QDir::tempPath() + QStringLiteral("/vellumdrop-permission-probe");
    QDir().mkpath(probe);
    setMode(probe, 0);
    DIR *dir = ::opendir(QFile::encodeName(probe).constData());
    const bool binds = dir == nullptr;
    if (dir)
        ::closedir(dir);
    setMode(probe, 0700);
    QDir().rmdir(probe);
    return binds;
}

/// The folders below start in breadth-first order, children in the order the
/// file system lists them, symbolic links left out; each ends in "/".
inline QStringList breadthFirst(const QString &start)
{
    QStringList result{start};
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QDir dir(result.at(i));
        const QFileInfoList children =
            dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo &child : children) {
            if (!child.isSymLink())
                result.append(result.at(i) + child.fileName() + QLatin1Char('/'));
        }
    }
    return result;
}

/// The paths relative to root, sorted, so that tests can compare sets.
inline QStringList relativeSorted(const QString &root, const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : path);
    result.sort();
    return result;
}

} // namespace foldertree
