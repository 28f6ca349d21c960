// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exitcodes.h"

#include <string>

/// A failure that ends the conversion: the exit code and the reason shown to the user.
struct Failure
{
    ExitCode code;
    std::string reason;
};

/// Throws a Failure; the one way every part of the converter gives up.
[[noreturn]] inline void fail(ExitCode code, std::string reason)
{
    throw Failure{code, std::move(reason)};
}
