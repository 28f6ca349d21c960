// SPDX-License-Identifier: GPL-3.0-or-later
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

/// Reads and writes of a file go through a block of this size: a page of a TIFF is a directory
/// of a few hundred bytes read in several pieces, and its strips and tags are written in as many,
/// which for thousands of small pages cost more in system calls than their pixels do.
constexpr size_t kIoBlockBytes = 16 << 10;

tmsize_t readFully(int fd, void* buffer, size_t size, uint64_t at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return tmsize_t(done);
}

/// Writes what waits in `pending`; false (with the reason kept) when the file took less.
bool flushPending(Io* io)
{
    size_t done = 0;
    while (done < io->pending.size()) {
        const ssize_t put =
            pwrite(io->fd, io->pending.data() + done, io->pending.size() - done, off_t(io->pendingAt + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            io->writeError = put < 0 ? errno : ENOSPC;
            io->pending.clear();
            return false;
        }
        done += size_t(put);
    }
    io->pending.clear();
    return true;
}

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
    if (!io->pending.empty() && !flushPending(io))
        return -1;
    tmsize_t done = 0;
    if (io->reading && size_t(size) <= kIoBlockBytes / 8) {
        if (io->position < io->blockAt || io->position + uint64_t(size) > io->blockAt + io->block.size()) {
            io->block.resize(kIoBlockBytes);
            io->block.resize(size_t(readFully(io->fd, io->block.data(), kIoBlockBytes, io->position)));
            io->blockAt = io->position;
        }
        const uint64_t from = io->position - io->blockAt;
        done = tmsize_t(std::min<uint64_t>(uint64_t(size), io->block.size() - from));
        std::memcpy(buffer, io->block.data() + from, size_t(done));
    } else {
        done = readFully(io->fd, buffer, size_t(size), io->position);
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
    // Kept while the writes follow each other and fit; anything else passes what waits on first.
    const bool follows = io->pendingAt + io->pending.size() == io->position;
    if (!io->pending.empty() && (!follows || io->pending.size() + size_t(size) > kIoBlockBytes) && !flushPending(io))
        return -1;
    if (size_t(size) < kIoBlockBytes) {
        if (io->pending.empty())
            io->pendingAt = io->position;
        io->pending.insert(io->pending.end(), static_cast<const uint8_t*>(buffer),
                           static_cast<const uint8_t*>(buffer) + size);
        io->position += uint64_t(size);
        io->size = std::max(io->size, io->position);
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
    io->size = std::max(io->size, io->position);
    return done;
}

extern "C" toff_t sizeIo(thandle_t handle)
{
    auto* io = static_cast<Io*>(handle);
    if (io->fd < 0)
        return io->memory.size();
    return io->size;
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

extern "C" int closeIo(thandle_t handle)
{
    auto* io = static_cast<Io*>(handle);
    if (io->fd >= 0 && !io->pending.empty() && !flushPending(io))
        return -1;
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
    if (fd >= 0) {
        // Kept from here on: libtiff asks for the size before every strip it appends.
        m_io.reading = mode[0] == 'r';
        struct stat st;
        m_io.size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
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
