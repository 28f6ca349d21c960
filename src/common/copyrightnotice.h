// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The lines that end `--version` of both programs, as GNU tools print them.
/// Plain C++ with no Qt, so that the converter, which links no Qt, shares them.
namespace copyrightnotice {

inline constexpr const char *text =
    "Copyright (C) 2021-2026 Team Marrowick.\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

} // namespace copyrightnotice
