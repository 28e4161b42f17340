/*
 * Draws one named symbol in a square widget: a setter that gets a new value stores it and
 * schedules a repaint, and painting passes the stored name and colour on to the symbol drawing.
 */
#include "ui/symbolview.h"

#include "ui/symbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString &symbol, int size, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
{
    setFixedSize(size, size);
}

void SymbolView::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void SymbolView::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    update();
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    // Looked up at each paint, so a widget without a colour of its own follows a changed palette.
    const QColor colour = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    Symbols::paint(&painter, QRectF(rect()), m_symbol, colour);
}
