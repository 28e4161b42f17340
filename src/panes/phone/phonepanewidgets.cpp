/*
 * Paints the phone pane's cover in two layers: a translucent veil in the window colour and, on it,
 * a solid bordered card for the message.
 */
#include "panes/phone/phonepanewidgets.h"

#include "ui/style.h"

#include <QPainter>
#include <QPainterPath>

namespace PhonePaneWidgets {

MessageCard::MessageCard(QWidget *parent)
    : QWidget(parent)
{
    // Qt leaves the background unpainted, so the corners outside the rounded shape show what lies
    // beneath.
    setAttribute(Qt::WA_NoSystemBackground);
}

void MessageCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Style::separator(palette()), 1));
    painter.setBrush(palette().color(QPalette::Window));
    // The half-pixel inset centres the 1-pixel border on pixel rows, keeping it sharp and inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

Veil::Veil(qreal opacity, bool rounded, QWidget *parent)
    : QWidget(parent)
    , m_opacity(opacity)
    , m_rounded(rounded)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void Veil::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::Window);
    colour.setAlphaF(m_opacity);
    QPainterPath shape;
    if (m_rounded)
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    else
        shape.addRect(QRectF(rect()));
    painter.fillPath(shape, colour);
}

} // namespace PhonePaneWidgets
