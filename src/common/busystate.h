// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The window's busy state as the subsystems below the window see it: long
/// work sets it, and the list's removal commands look at it. The window's
/// pointer is the one real implementation; a subsystem never sees the window.
class BusyState
{
public:
    virtual ~BusyState() = default;
    virtual bool isBusy() const = 0;
    /// true shows the hourglass; false puts the default pointer back.
    virtual void setBusy(bool busy) = 0;
};
