// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "windowpointer.h"

#include <QHash>
#include <QObject>

class QWidget;

/// What the window pointer becomes while the pointer moves over a control.
enum class HoverPointer { Hand, Default };

/// The hover rule every control shares: unless the window shows the
/// hourglass, set its pointer to what the control asks for.
void pointerMovedOver(WindowPointer &pointer, HoverPointer wanted);

/// Sends pointer moves over the window's controls to the hover rule. A move
/// counts for the innermost control under the pointer only, as each control
/// has a pointer-move handler of its own: a frame does not undo the hand of
/// the button inside it.
class PointerFeedback : public QObject
{
    Q_OBJECT
public:
    explicit PointerFeedback(WindowPointer &pointer, QObject *parent = nullptr);

    /// Applies the rule to the control's pointer moves; turns on its mouse
    /// tracking, since moves without a button held are the point.
    void watch(QWidget *control, HoverPointer wanted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowPointer &m_pointer;
    QHash<const QObject *, HoverPointer> m_rules;
};
