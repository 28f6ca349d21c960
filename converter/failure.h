#pragma once

#include <string>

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

/// A failure that ends the conversion: the exit code and the reason shown to the user.
struct Failure {
    ExitCode code;
    std::string reason;
};

/// Throws a Failure; the one way every part of the converter gives up.
[[noreturn]] inline void fail(ExitCode code, std::string reason)
{
    throw Failure{code, std::move(reason)};
}
