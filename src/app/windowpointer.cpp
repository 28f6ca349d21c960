// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowpointer.h"

void WindowPointer::set(Kind kind)
{
    // The kind is stored even when there is no window, in which case apply does nothing.
    m_kind = kind;
    apply();
}

void WindowPointer::setCustomCursor(const QCursor &cursor)
{
    // A new image shows at once only while the kind is Custom; otherwise it waits for the next
    // set(Custom).
    m_custom = cursor;
    apply();
}

void WindowPointer::apply()
{
    // The QPointer becomes null once the window is destroyed, so later calls do nothing.
    if (!m_window)
        return;
    switch (m_kind) {
    case Kind::Default: m_window->unsetCursor(); break;
    case Kind::Hourglass: m_window->setCursor(Qt::WaitCursor); break;
    case Kind::Custom:
        // A Custom setting before any image is loaded behaves like Default.
        if (m_custom)
            m_window->setCursor(*m_custom);
        else
            m_window->unsetCursor();
        break;
    }
}
