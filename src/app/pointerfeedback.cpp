// SPDX-License-Identifier: GPL-3.0-or-later
#include "pointerfeedback.h"

#include <QMouseEvent>
#include <QWidget>

// While the window shows the hourglass, hovering leaves the pointer alone, so a running batch
// keeps its wait pointer; Hand maps to the custom setting, which shows the default pointer until a
// cursor image has been loaded.
void pointerMovedOver(WindowPointer &pointer, HoverPointer wanted)
{
    if (pointer.isBusy())
        return;
    pointer.set(wanted == HoverPointer::Hand ? WindowPointer::Kind::Custom : WindowPointer::Kind::Default);
}

PointerFeedback::PointerFeedback(WindowPointer &pointer, QObject *parent) : QObject(parent), m_pointer(pointer)
{ }

void PointerFeedback::watch(QWidget *control, HoverPointer wanted)
{
    // Watching the same control again replaces its earlier rule, since the hash keeps one entry
    // per control.
    m_rules.insert(control, wanted);
    control->setMouseTracking(true);
    control->installEventFilter(this);
}

bool PointerFeedback::eventFilter(QObject *watched, QEvent *event)
{
    // The filter only observes: every event is passed on unchanged, whichever branch returns.
    if (event->type() != QEvent::MouseMove)
        return false;
    const auto rule = m_rules.constFind(watched);
    if (rule == m_rules.constEnd())
        return false;
    // A move a child ignored travels on to its parents; it was the child's.
    auto *control = static_cast<QWidget *>(watched);
    const QPoint position = static_cast<QMouseEvent *>(event)->position().toPoint();
    // childAt takes the position in the control's own coordinates; any child under it, watched or
    // not, keeps this control's rule from applying.
    if (control->childAt(position))
        return false;
    pointerMovedOver(m_pointer, *rule);
    return false;
}
