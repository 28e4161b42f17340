/*
 * Paints a thin bar whose filled length follows the last fraction it was given. A new value is
 * only stored and a repaint scheduled; the paint handler derives both the length and the colour
 * from it.
 */
#include "app/pairing/countdownbar.h"

#include "app/pairing/pairingcountdown.h"
#include "ui/style.h"

#include <QPainter>
#include <QPainterPath>

CountdownBar::CountdownBar(int width, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(width, 4);
}

void CountdownBar::setProgress(double progress)
{
    // qFuzzyCompare() is unreliable when a value is 0, which the countdown ends on, so both sides
    // are moved up by 1.
    if (qFuzzyCompare(progress + 1.0, m_progress + 1.0))
        return;
    m_progress = progress;
    update();
}

void CountdownBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track(Qt::gray);
    track.setAlphaF(0.2);
    QPainterPath whole;
    whole.addRoundedRect(QRectF(rect()), 2, 2);
    painter.fillPath(whole, track);
    const qreal width = rect().width() * m_progress;
    if (width <= 0)
        return;
    QPainterPath left;
    left.addRoundedRect(QRectF(0, 0, width, height()), 2, 2);
    painter.fillPath(left, PairingCountdown::isUrgent(m_progress) ? Style::destructive()
                                                                  : Style::accent(palette()));
}
