/*
 * Makes the phone pane's icon buttons and the two surfaces it paints for itself, a bordered card
 * and a translucent cover. Both surfaces read the palette at each paint, so they follow a theme
 * change.
 */
#include "panes/phonepanewidgets.h"

#include "ui/style.h"
#include "ui/symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace PhonePaneWidgets {

// The parent must not be null, since its pixel ratio decides how sharply the symbol is drawn.
QToolButton *iconToolButton(const QString &symbol, int size, const QColor &colour,
                            const QString &tip, QWidget *parent)
{
    auto button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon(Symbols::pixmap(symbol, size, colour, parent->devicePixelRatioF())));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

MessageCard::MessageCard(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void MessageCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Style::separator(palette()), 1));
    painter.setBrush(palette().color(QPalette::Window));
    // The half pixel inset centres the one pixel border on the pixel grid and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

Veil::Veil(qreal opacity, bool rounded, QWidget *parent)
    : QWidget(parent)
    , m_opacity(opacity)
    , m_rounded(rounded)
{
    // Without a system background, what lies beneath shows through the partly transparent fill.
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
