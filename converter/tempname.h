// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/// The hidden name vellumdrop-convert writes an output under until it is complete. The
/// converter removes it itself on every failure and every signal it can catch; only a
/// converter killed outright (SIGKILL) leaves it, and then whoever ran the converter knows
/// the output path and the process id, so it removes exactly that file and nothing else.
/// The converter and the program both include this header. Plain C++, no library.

/// Longest file name the file systems we write to accept.
inline constexpr size_t kMaxFileNameBytes = 255;
inline constexpr const char kTempNameStart[] = ".vellumdrop-convert-";

/// ".vellumdrop-convert-PID-NAME" in the output's folder, NAME being the output's file name, cut
/// (at a whole UTF-8 character) where the whole name would pass 255 bytes.
inline std::string temporaryOutputPath(const std::string& outputPath, long pid)
{
    const size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : outputPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
    const std::string start = kTempNameStart + std::to_string(pid) + "-";
    if (start.size() + name.size() > kMaxFileNameBytes) {
        size_t keep = kMaxFileNameBytes - start.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    return folder + start + name;
}
