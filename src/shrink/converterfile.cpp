#include "converterfile.h"

#include "common/paths.h"
#include "common/runtimeerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readAll(int fd, QByteArray &into, qsizetype size)
{
    into.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, into.data() + done, size - done);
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

// Only a regular file of ours, that nobody else may change, holding exactly
// our converter, is run. The checks are made on the opened file itself.
bool isOurOwnCopy(const QString &path, QByteArrayView bytes)
{
    const int fd = ::open(paths::native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && !(st.st_mode & (S_IWGRP | S_IWOTH)) && (st.st_mode & S_IXUSR) && st.st_size == bytes.size();
    if (trusted) {
        QByteArray content;
        trusted = readAll(fd, content, bytes.size()) && QByteArrayView(content) == bytes;
    }
    ::close(fd);
    return trusted;
}

// Creates the file exclusively (never through a link), mode 0700.
int writeNewExecutable(const QString &path, QByteArrayView bytes)
{
    const int fd = ::open(paths::native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fchmod(fd, 0700) != 0 || !writeAll(fd, bytes))
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(paths::native(path).constData());
    return error;
}

} // namespace

void DeleteFileQuiet(const QString &path)
{
    QCoreApplication::processEvents();
    if (path.isEmpty())
        return;
    ::unlink(paths::native(path).constData());
}

QString ConverterFile::ConverterPath()
{
    return QDir::tempPath() + QStringLiteral("/vellumdrop-convert");
}

QString ConverterFile::provide(QByteArrayView bytes)
{
    QCoreApplication::processEvents();
    const QString shared = ConverterPath();
    if (isOurOwnCopy(shared, bytes)) {
        m_path = shared;
        return m_path;
    }

    struct stat st;
    const bool present = ::lstat(paths::native(shared).constData(), &st) == 0;
    if (!present || ::unlink(paths::native(shared).constData()) == 0) {
        const int error = writeNewExecutable(shared, bytes);
        if (error == 0) {
            m_path = shared;
            return m_path;
        }
        if (error != EEXIST)
            throw RuntimeError::fromErrno(error);
    }

    // Something we may not replace sits at the shared path: use a private folder.
    QByteArray pattern = paths::native(QDir::tempPath() + QStringLiteral("/vellumdrop-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw RuntimeError::fromErrno(errno, true);
    m_privateFolder = QFile::decodeName(pattern);
    const QString privatePath = m_privateFolder + QStringLiteral("/vellumdrop-convert");
    if (const int error = writeNewExecutable(privatePath, bytes)) {
        ::rmdir(pattern.constData());
        m_privateFolder.clear();
        throw RuntimeError::fromErrno(error);
    }
    m_path = privatePath;
    return m_path;
}

void ConverterFile::remove()
{
    if (!m_path.isEmpty())
        DeleteFileQuiet(m_path);
    if (!m_privateFolder.isEmpty())
        ::rmdir(paths::native(m_privateFolder).constData());
    m_path.clear();
    m_privateFolder.clear();
}
