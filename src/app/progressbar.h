// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shrink/progresssink.h"

#include <QProgressBar>

/// A progress bar that holds a real value from 0 to 100 (clamped only for
/// display) and shows a caption text instead of a percentage.
class ProgressBar : public QProgressBar, public ProgressSink
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);

    double realValue() const { return m_value; }
    void setRealValue(double value);
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);

    QString text() const override { return m_caption; }

    double progressValue() const override { return realValue(); }
    void setProgressValue(double value) override { setRealValue(value); }
    QString progressCaption() const override { return caption(); }
    void setProgressCaption(const QString &text) override { setCaption(text); }

signals:
    /// Emitted whenever the value or the caption is set.
    void displayChanged(double value, const QString &caption);

private:
    double m_value = 0.0;
    QString m_caption;
};
