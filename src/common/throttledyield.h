#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

/// Lets pending window events run, but at most every few milliseconds: often
/// enough that the window stays live, rarely enough that repainting a growing
/// list does not cost more than the work itself.
class ThrottledYield
{
public:
    explicit ThrottledYield(int intervalMs = 40) : m_interval(intervalMs) { m_clock.start(); }

    void operator()()
    {
        if (m_clock.elapsed() < m_interval)
            return;
        QCoreApplication::processEvents();
        m_clock.restart();
    }

private:
    int m_interval;
    QElapsedTimer m_clock;
};
