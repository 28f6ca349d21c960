// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

/// The output file: written under a temporary name in the output's folder (tempname.h) and
/// renamed onto the final name by commit(). Until then (failure, exception, a stop signal,
/// a fault) the temporary file is removed and the final name untouched.
class AtomicOutput
{
public:
    explicit AtomicOutput(std::string finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    /// The temporary file's descriptor, for writers that place bytes at offsets.
    int fd() const { return m_fd; }
    /// A buffered stream on the temporary file, for the codec libraries.
    FILE* stream();
    /// Writes all of a buffer; throws a cannot-write Failure when it fails.
    void write(const void* data, size_t size);
    /// Flushes, closes and renames the temporary file onto the final name;
    /// with times (access, modification), the file gets them before it is renamed.
    void commit(const struct timespec* times = nullptr);

private:
    void discard();

    std::string m_finalPath;
    std::string m_tempPath;
    int m_fd = -1;
    FILE* m_stream = nullptr;
};

/// Refuses (with a cannot-write Failure) an output path that names the open input, also through a link.
void refuseOverwritingInput(int inputFd, const std::string& outputPath);

/// Removes the temporary output of the conversion under way, for a process about to end at once.
void removeTemporaryOutput();

/// Makes SIGINT, SIGTERM and SIGHUP, and the faults SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT,
/// remove the temporary output before the process ends by the same signal.
void installSignalCleanup();

/// A stack of its own for that cleanup on the thread that holds it (the main thread has one): a stack
/// overflow is signalled to the thread whose stack overflowed, where the handler could not run.
/// Every thread the converter starts holds one while it works.
class AlternateSignalStack
{
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    std::unique_ptr<char[]> m_memory; ///< empty when the thread already had one
};
