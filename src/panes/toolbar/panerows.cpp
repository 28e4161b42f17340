/*
 * Provides the rows, labels and icon buttons that panes are assembled from. Rows paint their own
 * fill from the palette, while the helper functions return finished child widgets that their
 * parent owns.
 */
#include "panes/toolbar/panerows.h"

#include "ui/style.h"
#include "ui/symbols.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace PaneRows {

PaneRow::PaneRow(Fill fill, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
{
}

// A row with no fill paints nothing, so its parent's background remains visible.
void PaneRow::paintEvent(QPaintEvent *)
{
    if (m_fill == Fill::none)
        return;
    QPainter painter(this);
    QColor colour = palette().color(QPalette::Base);
    if (m_fill == Fill::toolbar) {
        // A light grey on a light palette; a step above the window on a dark one.
        colour = Style::isDark(palette()) ? palette().color(QPalette::Window).lighter(118)
                                          : QColor::fromRgbF(0.96, 0.96, 0.96);
    }
    painter.fillRect(rect(), colour);
}

// The fixed size leaves one pixel free on each side of the symbol, so a row's layout cannot
// stretch or squeeze it.
QLabel *symbolLabel(const QString &symbol, int size, const QColor &colour, QWidget *parent)
{
    auto label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, size, colour, parent->devicePixelRatioF()));
    label->setFixedSize(size + 2, size + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *textLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent,
                  QFont::Weight weight)
{
    auto label = new QLabel(text, parent);
    // By default a label guesses the format and would render text that looks like HTML as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Style::font(pixelSize, weight));
    // Only the text colour is changed in a copy of the label's palette; its other roles stay as
    // they were.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The parent is required: its pixel ratio is read to draw the icon at screen resolution.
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

} // namespace PaneRows
