#pragma once

#include <QProgressBar>

/// A progress bar that holds a real value from 0 to 100 (clamped only for
/// display) and shows a caption text instead of a percentage.
class ProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);

    double realValue() const { return m_value; }
    void setRealValue(double value);
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);

    QString text() const override { return m_caption; }

private:
    double m_value = 0.0;
    QString m_caption;
};
