// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Where a shrink run shows its progress: a value from 0 to 100 (kept as a
/// real number) and a caption. The window's progress bar is one; the
/// command-line batch has its own.
class ProgressSink
{
public:
    virtual ~ProgressSink() = default;
    virtual double progressValue() const = 0;
    virtual void setProgressValue(double value) = 0;
    virtual QString progressCaption() const = 0;
    virtual void setProgressCaption(const QString &caption) = 0;
};
