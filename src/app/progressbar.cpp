// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressbar.h"

#include <algorithm>
#include <cmath>

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent)
{
    // The integer range only drives the bar's fill; its text always comes from text(), which
    // returns the caption.
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void ProgressBar::setRealValue(double value)
{
    m_value = value;
    // NaN or infinite values show as 0, and others are clamped and rounded, e.g. 99.6 shows 100
    // and 120 shows 100, while the stored and emitted value stays unclamped.
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    setValue(static_cast<int>(std::lround(shown)));
    emit displayChanged(m_value, m_caption);
}

void ProgressBar::setCaption(const QString &caption)
{
    m_caption = caption;
    // A new caption leaves the integer value unchanged, so a repaint is asked for to redraw the
    // text.
    update();
    emit displayChanged(m_value, m_caption);
}
