// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// What vellumdrop-convert tells the program that runs it: its exit codes and
/// the start of its one line on stderr. The converter and the program both
/// include this header, so the two cannot drift apart. Plain C++, no library.

/// Exit codes of vellumdrop-convert, one per kind of failure (listed in README.md and --help).
enum ExitCode : int {
    ExitOk = 0,
    ExitInternal = 1,
    ExitUsage = 2,
    ExitBadInput = 3,
    ExitUnsupported = 4,
    ExitCannotWrite = 5,
    ExitTooLarge = 6,
};

/// The meaning of an exit code in a few words, or nullptr for a code the converter never returns.
inline const char *exitCodeMeaning(int code)
{
    switch (code) {
    case ExitOk: return "the image was written";
    case ExitInternal: return "internal error in the converter";
    case ExitUsage: return "the converter refused its arguments";
    case ExitBadInput: return "the image cannot be read";
    case ExitUnsupported: return "not an image in a supported format";
    case ExitCannotWrite: return "the output file cannot be written";
    case ExitTooLarge: return "the image is too large";
    }
    return nullptr;
}

/// Every stderr line starts with the program's name; the line of a file that
/// was not shrunk goes on with "cannot shrink FILE: " and the reason.
inline constexpr const char kLinePrefix[] = "vellumdrop-convert: ";
inline constexpr const char kCannotShrink[] = "cannot shrink ";
/// A file that was written may come with one note: "note on FILE: " and what was noted.
inline constexpr const char kNoteOn[] = "note on ";
