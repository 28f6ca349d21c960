// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sniff.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// A private folder for one fuzzer process: the input is written there as a
/// file, the converter writes beside it, and after every run the folder must
/// hold nothing but the input again.
class FuzzWorkspace
{
public:
    FuzzWorkspace();
    ~FuzzWorkspace();

    /// Writes the fuzzer's bytes as the input file.
    void writeInput(const uint8_t* data, size_t size);
    const std::string& input() const { return m_input; }
    const std::string& output() const { return m_output; }

    /// After a successful run: the output exists, is not empty and has the
    /// input's format; it is then removed.
    void checkSuccess(Format expected);
    /// After a failed run: the reason is one non-empty line, the exit code
    /// one of the documented failures, and no output was written.
    void checkFailure(int code, const std::string& reason);
    /// Nothing is left but the input: no output, no temporary file.
    void checkClean();

private:
    std::string m_dir;
    std::string m_input;
    std::string m_output;
};

/// The percentage a run shrinks (or enlarges) by: chosen by the input's
/// length, so that the fuzzer reaches every path of the resampler while a
/// corpus file stays a plain image file. Printed with every finding.
int fuzzPercent(size_t size);

/// Reports a broken promise and stops the fuzzer, which saves the input.
[[noreturn]] void fuzzFinding(const std::string& what);

/// The stderr the harness started with (a copy of descriptor 2 made on the first
/// call), where findings are written even while descriptor 2 is captured or discarded.
int fuzzReportFd();
