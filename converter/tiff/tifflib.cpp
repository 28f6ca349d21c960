#include "tiff/tifflib.h"

#include "job.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Io = TiffFile::Io;

// libtiff reads and writes through these, at its own position, so the converter's
// FILE* on the same descriptor is never moved.
extern "C" tmsize_t readIo(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* io = static_cast<Io*>(handle);
    if (io->fd < 0) {
        const uint64_t from = std::min<uint64_t>(io->position, io->memory.size());
        const size_t n = std::min<size_t>(size_t(size), size_t(io->memory.size() - from));
        std::memcpy(buffer, io->memory.data() + from, n);
        io->position += n;
        return tmsize_t(n);
    }
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(io->fd, static_cast<char*>(buffer) + done, size_t(size - done), off_t(io->position + uint64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    io->position += uint64_t(done);
    return done;
}

extern "C" tmsize_t writeIo(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* io = static_cast<Io*>(handle);
    if (io->fd < 0) {
        if (io->memory.size() < io->position + uint64_t(size))
            io->memory.resize(size_t(io->position + uint64_t(size)));
        std::memcpy(io->memory.data() + io->position, buffer, size_t(size));
        io->position += uint64_t(size);
        return size;
    }
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(io->fd, static_cast<const char*>(buffer) + done, size_t(size - done),
                                   off_t(io->position + uint64_t(done)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            io->writeError = put < 0 ? errno : ENOSPC;
            return -1;
        }
        done += put;
    }
    io->position += uint64_t(done);
    return done;
}

extern "C" toff_t sizeIo(thandle_t handle)
{
    auto* io = static_cast<Io*>(handle);
    if (io->fd < 0)
        return io->memory.size();
    struct stat st;
    return fstat(io->fd, &st) == 0 ? toff_t(st.st_size) : 0;
}

extern "C" toff_t seekIo(thandle_t handle, toff_t offset, int whence)
{
    auto* io = static_cast<Io*>(handle);
    if (whence == SEEK_SET)
        io->position = offset;
    else if (whence == SEEK_CUR)
        io->position += offset;
    else if (whence == SEEK_END)
        io->position = sizeIo(handle) + offset;
    return io->position;
}

extern "C" int closeIo(thandle_t)
{
    return 0; // the descriptor belongs to the converter
}

extern "C" int mapIo(thandle_t, void**, toff_t*)
{
    return 0;
}

extern "C" void unmapIo(thandle_t, void*, toff_t)
{ }

extern "C" int ignoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

const TiffLib& TiffLib::get()
{
    static const TiffLib lib;
    static const bool quiet = [] {
        // Messages about no particular file would otherwise go to stderr, beside the one-line report.
        lib.setGlobalErrorHandler(nullptr);
        lib.setGlobalWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    return lib;
}

int TiffFile::onError(TIFF*, void* self, const char*, const char* format, va_list args)
{
    auto* file = static_cast<TiffFile*>(self);
    if (file->m_error.empty()) {
        char text[300];
        std::vsnprintf(text, sizeof text, format, args);
        file->m_error = text;
        std::replace(file->m_error.begin(), file->m_error.end(), '\n', ' '); // the report is one line
    }
    return 1;
}

TiffFile::TiffFile(const TiffLib& lib, int fd, const char* mode, ExitCode openFailure) : m_lib(lib)
{
    m_io.fd = fd;
    TIFFOpenOptions* options = lib.openOptionsAlloc();
    if (!options)
        throw std::bad_alloc();
    // No strip, tile or tag may ask for more than an image buffer may hold.
    lib.setMaxSingleMemAlloc(options, tmsize_t(kMaxBufferBytes));
    lib.setErrorHandler(options, &TiffFile::onError, this);
    lib.setWarningHandler(options, ignoreWarning, nullptr);
    m_tiff = lib.clientOpen("TIFF", mode, &m_io, readIo, writeIo, seekIo, closeIo, sizeIo, mapIo, unmapIo, options);
    lib.openOptionsFree(options);
    if (!m_tiff)
        fail(openFailure, openFailure == ExitBadInput ? "corrupt TIFF data" : "cannot write the TIFF");
}

TiffFile::TiffFile(const TiffLib& lib, const char* mode) : TiffFile(lib, -1, mode, ExitInternal)
{
    m_io.header = m_io.memory.size();
}

void TiffFile::takeEncoded(uint32_t index, std::vector<uint8_t>& bytes)
{
    const uint64_t offset = m_lib.strileOffset(m_tiff, index), count = m_lib.strileByteCount(m_tiff, index);
    if (offset < m_io.header || offset + count > m_io.memory.size())
        fail(ExitInternal, "cannot encode the TIFF");
    bytes.assign(m_io.memory.begin() + ptrdiff_t(offset), m_io.memory.begin() + ptrdiff_t(offset + count));
    // The header stays, so that no later strip lands at offset 0, which libtiff takes for "not written yet".
    m_io.memory.resize(m_io.header);
}

uint64_t TiffFile::fileSize() const
{
    return sizeIo(const_cast<Io*>(&m_io));
}

TiffFile::~TiffFile()
{
    if (m_tiff)
        m_lib.close(m_tiff);
}

bool TiffFile::close()
{
    m_lib.close(m_tiff);
    m_tiff = nullptr;
    return m_error.empty() && m_io.writeError == 0;
}

void TiffFile::fail(ExitCode code, const std::string& what) const
{
    std::string reason = m_io.writeError ? std::strerror(m_io.writeError) : m_error;
    ::fail(code, reason.empty() ? what : what + " (" + reason + ")");
}
