// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

/// The one way long work lets the window live: runs the window's pending
/// events (repaints, clicks, the pointer) and returns. Without a window it
/// does nothing visible.
inline void yieldToWindow()
{
    QCoreApplication::processEvents();
}

/// Yields to the window, but at most every few milliseconds: often enough
/// that the window stays live, rarely enough that repainting a growing list
/// does not cost more than the work itself.
class ThrottledYield
{
public:
    explicit ThrottledYield(int intervalMs = 40) : m_interval(intervalMs) { m_clock.start(); }

    void operator()()
    {
        if (m_clock.elapsed() < m_interval)
            return;
        yieldToWindow();
        m_clock.restart();
    }

private:
    int m_interval;
    QElapsedTimer m_clock;
};
