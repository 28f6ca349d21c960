// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/busystate.h"

#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <optional>

/// The main window's one pointer setting: default, hourglass or the custom image.
/// Long work sets the hourglass; the list's removal commands and the hover
/// feedback look at it.
class WindowPointer : public BusyState
{
public:
    enum class Kind { Default, Hourglass, Custom };

    explicit WindowPointer(QWidget *window = nullptr) : m_window(window) { }

    Kind kind() const { return m_kind; }
    bool isBusy() const override { return m_kind == Kind::Hourglass; }
    void setBusy(bool busy) override { set(busy ? Kind::Hourglass : Kind::Default); }
    void set(Kind kind);

    /// The image shown by the custom setting; until one is loaded it shows the default pointer.
    void setCustomCursor(const QCursor &cursor);
    bool hasCustomCursor() const { return m_custom.has_value(); }

private:
    void apply();

    QPointer<QWidget> m_window;
    Kind m_kind = Kind::Default;
    std::optional<QCursor> m_custom;
};
