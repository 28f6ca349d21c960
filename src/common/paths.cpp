// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths.h"

#include "runtimeerror.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// File systems the kernel makes up, with no files of the user's in them
// (magic numbers as in linux/magic.h).
bool isKernelFileSystem(__fsword_t type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0x9fa0UL: // proc
    case 0x62656572UL: // sysfs
    case 0x1cd1UL: // devpts
    case 0x27e0ebUL: // cgroup
    case 0x63677270UL: // cgroup2
    case 0x64626720UL: // debugfs
    case 0x74726163UL: // tracefs
    case 0x73636673UL: // securityfs
    case 0x6165676cUL: // pstore
    case 0xcafe4a11UL: // bpf
    case 0x62656570UL: // configfs
    case 0x19800202UL: // mqueue
    case 0x958458f6UL: // hugetlbfs
    case 0x65735543UL: // fusectl
    case 0x42494e4dUL: // binfmt_misc
    case 0xde5e81e4UL: // efivarfs
    case 0xf97cff8cUL: // selinuxfs
    case 0x6e736673UL: // nsfs
    case 0x43415d53UL: // smackfs
    case 0x50495045UL: // pipefs
    case 0x534f434bUL: // sockfs
        return true;
    default: return false;
    }
}

// devtmpfs reports itself as tmpfs; only the mount table tells them apart.
bool isDevtmpfsMount(const QByteArray &mountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = table.readAll();
    for (const QByteArray &line : all.split('\n')) {
        // id parent major:minor root MOUNT-POINT options... - TYPE source options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        QByteArray point = fields.at(4);
        point.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
        if (point == mountPoint && fields.at(separator + 1) == "devtmpfs")
            return true;
    }
    return false;
}

// A folder on which a kernel pseudo file system is mounted.
bool isKernelMountPoint(const QByteArray &folder, const struct stat &st)
{
    struct stat parent;
    if (::stat((folder + "/..").constData(), &parent) != 0 || parent.st_dev == st.st_dev)
        return false; // not a mount point (or the root, whose parent is itself)
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    if (isKernelFileSystem(fs.f_type))
        return true;
    constexpr __fsword_t kTmpfs = 0x01021994;
    if (fs.f_type != kTmpfs)
        return false;
    char resolved[PATH_MAX];
    return ::realpath(folder.constData(), resolved) && isDevtmpfsMount(QByteArray(resolved));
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
    if (S_ISDIR(st.st_mode)) {
        attributes |= Directory;
        if (isKernelMountPoint(encodedPath, st))
            attributes |= System | Hidden;
    } else if (S_ISREG(st.st_mode))
        attributes |= Archive;
    // A pseudo file system's root is read-only by its mode (proc, sysfs), yet
    // its word must stay that of a hidden system folder for the scan to pass over it.
    if (!(st.st_mode & S_IWUSR) && !(attributes & System))
        attributes |= ReadOnly;

    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (FileNameFromPath(trimmed).startsWith(QLatin1Char('.')) && trimmed != QLatin1String(".")
        && trimmed != QLatin1String(".."))
        attributes |= Hidden;
    return attributes;
}

QByteArray native(const QString &path)
{
    // Fast path: no byte that fromNative() carried as a lone surrogate.
    bool carried = false;
    for (const QChar c : path) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            carried = true;
            break;
        }
    }
    if (!carried)
        return QFile::encodeName(path);
    QByteArray bytes;
    bytes.reserve(path.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        const bool end = i == path.size();
        const char16_t code = end ? 0 : path.at(i).unicode();
        // A carried byte is one alone: a high surrogate before it would make it half of a real character.
        const bool lone = !end && code >= 0xDC80 && code <= 0xDCFF && (i == 0 || !path.at(i - 1).isHighSurrogate());
        if (end || lone) {
            bytes += QStringView(path).mid(start, i - start).toUtf8();
            if (lone)
                bytes += char(code & 0xFF);
            start = i + 1;
        }
    }
    return bytes;
}

QString fromNative(const QByteArray &bytes)
{
    const QString plain = QString::fromUtf8(bytes);
    if (!plain.contains(QChar::ReplacementCharacter))
        return plain;
    // Byte by byte: each valid UTF-8 sequence as its character, each other byte as U+DC80 + byte.
    QString text;
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const uchar lead = data[i];
        int length = lead < 0x80    ? 1
            : (lead & 0xE0) == 0xC0 ? 2
            : (lead & 0xF0) == 0xE0 ? 3
            : (lead & 0xF8) == 0xF0 ? 4
                                    : 0;
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k)
            valid = (data[i + k] & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF read back as other bytes.
            valid = QString::fromUtf8(bytes.constData() + i, length).toUtf8() == bytes.mid(i, length);
        }
        if (valid) {
            text += QString::fromUtf8(bytes.constData() + i, length);
            i += length;
        } else {
            text += QChar(char16_t(0xDC00 + lead));
            ++i;
        }
    }
    return text;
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
