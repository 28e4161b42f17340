/*
 * Paints the button as usual, then strokes a rounded ring over it when the focus came by keyboard.
 */
#include "ui/focusringtoolbutton.h"

#include "ui/style.h"

#include <QPainter>

FocusRingToolButton::FocusRingToolButton(QWidget *parent)
    : QToolButton(parent)
{
}

bool FocusRingToolButton::showsFocusRing() const
{
    return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void FocusRingToolButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (!showsFocusRing())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Style::accent(palette()), 1.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 1.5 pen width, so the stroke's outer edge meets the widget's edge and is
    // not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
}
