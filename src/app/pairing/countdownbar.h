#pragma once

#include <QWidget>

// The bar of the code's life: a faint track and the part left on it, in the
// accent colour, red below a quarter (PairingCountdown's rule).
class CountdownBar final : public QWidget
{
public:
    CountdownBar(int width, QWidget *parent);

    // The fraction left, from 1 down to 0; repaints only on a change.
    void setProgress(double progress);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 1.0;
};
