// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterfile.h"

#include "common/paths.h"
#include "common/runtimeerror.h"
#include "common/stopsignals.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Kernels from 6.3 on take these; older ones refuse unknown flags with EINVAL.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

const char kConverterName[] = "vellumdrop-convert";

bool readAllAt(int fd, QByteArray &into, qsizetype size)
{
    into.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into.data() + done, size - done, done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

// Only a regular, executable file of ours that nobody else may change,
// holding exactly our converter, is run. The checks are made on the open
// descriptor that is then run, so nothing can be swapped in between.
bool holdsExactly(int fd, QByteArrayView bytes)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))
        || !(st.st_mode & S_IXUSR) || st.st_size != bytes.size())
        return false;
    QByteArray content;
    return readAllAt(fd, content, bytes.size()) && QByteArrayView(content) == bytes;
}

// The path that opens this very descriptor in a starting child, or "" where
// /proc is not mounted.
QString descriptorPath(int fd)
{
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    struct stat byPath;
    struct stat byDescriptor;
    if (::stat(path.constData(), &byPath) != 0 || ::fstat(fd, &byDescriptor) != 0
        || byPath.st_dev != byDescriptor.st_dev || byPath.st_ino != byDescriptor.st_ino)
        return QString();
    return QString::fromLatin1(path);
}

RuntimeError provisionError(const QString &reason)
{
    return RuntimeError(RuntimeError::PathFileAccess,
                        QStringLiteral("The converter could not be prepared: %1").arg(reason));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString ConverterFile::provide(QByteArrayView bytes, Place first)
{
    QCoreApplication::processEvents();
    remove();
    if (first == Place::Memory && provideInMemory(bytes))
        return m_path;
    provideInFolder(bytes);
    return m_path;
}

// A sealed anonymous file: no name in any folder, nothing to remove at the
// end (it goes with its last descriptor, also when the program is killed),
// and a noexec temporary folder does not matter.
bool ConverterFile::provideInMemory(QByteArrayView bytes)
{
    int fd = ::memfd_create(kConverterName, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL)
        fd = ::memfd_create(kConverterName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) // no memfd, or vm.memfd_noexec forbids running one
        return false;
    const bool sealed = ::fchmod(fd, 0700) == 0 && writeAll(fd, bytes)
        && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    const QString path = sealed && holdsExactly(fd, bytes) ? descriptorPath(fd) : QString();
    if (path.isEmpty()) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void ConverterFile::provideInFolder(QByteArrayView bytes)
{
    const QString temporary = paths::temporaryFolder();
    QByteArray folder = paths::native(temporary + QStringLiteral("/vellumdrop-XXXXXX"));
    // mkdtemp makes a fresh folder that only we may enter: nobody else can
    // put a file there or take ours away.
    if (!::mkdtemp(folder.data()))
        throw provisionError(QStringLiteral("cannot make a folder in %1 (%2)").arg(temporary, systemReason(errno)));
    m_folder = QFile::decodeName(folder);
    const QByteArray file = folder + '/' + kConverterName;

    int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    bool written = fd >= 0 && ::fchmod(fd, 0700) == 0 && writeAll(fd, bytes);
    const int writeError = errno;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        remove();
        throw provisionError(QStringLiteral("cannot write it in %1 (%2)").arg(temporary, systemReason(writeError)));
    }
    // Reopened read-only: a descriptor open for writing cannot be run.
    m_fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0 || !holdsExactly(m_fd, bytes)) {
        remove();
        throw provisionError(QStringLiteral("the copy in %1 did not read back unchanged").arg(temporary));
    }
    stopsignals::setProvisioned(QFile::decodeName(file), m_folder);
    struct statvfs fs;
    if (::fstatvfs(m_fd, &fs) == 0 && (fs.f_flag & ST_NOEXEC)) {
        remove();
        throw provisionError(QStringLiteral("the temporary folder %1 does not allow programs to run (it is mounted "
                                            "noexec); set TMPDIR to a folder that does")
                                 .arg(temporary));
    }
    m_path = descriptorPath(m_fd);
    if (m_path.isEmpty()) // without /proc: the private folder still keeps others out
        m_path = QFile::decodeName(file);
}

void ConverterFile::remove()
{
    stopsignals::setProvisioned(QString(), QString());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_folder.isEmpty()) {
        ::unlink(paths::native(m_folder + QLatin1Char('/') + QLatin1String(kConverterName)).constData());
        ::rmdir(paths::native(m_folder).constData());
    }
    m_path.clear();
    m_folder.clear();
}
