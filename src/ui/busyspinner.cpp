/*
 * Turns a ring of spokes by advancing a step counter on a timer; painting derives each spoke's
 * opacity from that counter, and the timer runs only between show and hide events.
 */
#include "ui/busyspinner.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int spokes = 12;
constexpr int stepMs = 80;
} // namespace

BusySpinner::BusySpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(stepMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Stays within 0..11, so the age computed in paintEvent() is never negative.
        m_step = (m_step + 1) % spokes;
        update();
    });
}

QSize BusySpinner::sizeHint() const
{
    return {m_size, m_size};
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.5;
    QColor colour = palette().color(QPalette::WindowText);
    QPen pen;
    pen.setWidthF(qMax(1.2, side / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The newest spoke is the strongest; the others fade behind it.
        const int age = (m_step - i + spokes) % spokes;
        // Alpha falls evenly from 1.0 at age 0 to 0.25 at age 11: at step 3, spoke 3 is strongest
        // and spoke 4 faintest.
        colour.setAlphaF(1.0 - 0.75 * age / (spokes - 1));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        // The round cap reaches half a pen width past the line's end, so the outer end is pulled
        // in by that much.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.restore();
    }
}
