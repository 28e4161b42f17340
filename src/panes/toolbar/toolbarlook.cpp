#include "panes/toolbar/toolbarlook.h"

#include "ui/style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace ToolbarLook {

namespace {

QColor grey(qreal level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// The neutral grey of disabled segments; the same on light and dark themes.
QColor inactiveGrey()
{
    return QColor::fromRgbF(0.56f, 0.56f, 0.58f, 0.30f);
}

// The colours of an enabled control: a disabled one fades as a whole
// (opacity) or names its own grey, rather than taking the theme's disabled
// text colour on top of that.
QPalette active(const QPalette &palette)
{
    QPalette copy = palette;
    copy.setCurrentColorGroup(QPalette::Active);
    return copy;
}

} // namespace

QColor bevelTop(const QPalette &palette, bool pressed)
{
    if (Style::isDark(palette))
        return grey(pressed ? 0.23 : 0.33);
    return grey(pressed ? 0.86 : 0.98);
}

QColor bevelBottom(const QPalette &palette, bool pressed)
{
    if (Style::isDark(palette))
        return grey(pressed ? 0.20 : 0.27);
    return grey(pressed ? 0.80 : 0.91);
}

Look bevelButton(const QPalette &given, const State &state, bool destructive)
{
    const QPalette palette = active(given);
    // Pressing needs the mouse, which a disabled button never receives; the
    // state is still honoured as given so the look stays a plain function.
    Look look;
    look.symbol = destructive && state.enabled && state.hovered ? Style::destructive()
                                                                : Style::secondaryText(palette);
    look.gradientTop = bevelTop(palette, state.pressed);
    look.gradientBottom = bevelBottom(palette, state.pressed);
    look.scale = state.pressed ? pressedScale : 1.0;
    look.opacity = state.enabled ? 1.0 : disabledOpacity;
    return look;
}

Look segment(const QPalette &given, const State &state)
{
    const QPalette palette = active(given);
    Look look;
    if (!state.enabled)
        look.symbol = inactiveGrey();
    else if (state.selected)
        look.symbol = Style::accent(palette);
    else
        look.symbol = Style::secondaryText(palette);
    if (state.selected)
        look.fill = withAlpha(Style::accent(palette), 0.12);
    return look;
}

Look prominentButton(const QPalette &given, const State &state, Prominence prominence)
{
    const QPalette palette = active(given);
    Look look;
    if (!state.enabled) {
        // A muted button that still reads: the text and symbol stay.
        const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
        look.fill = withAlpha(text, 0.10);
        look.symbol = withAlpha(text, 0.40);
        return look;
    }
    const bool accent = prominence == Prominence::accent;
    // The fills are the ones the white text reads on, whatever the theme.
    const QColor base = accent ? Style::accentFill(palette) : Style::destructiveFill();
    look.fill = state.pressed ? base.darker(118) : base;
    look.symbol =
        accent ? palette.color(QPalette::Active, QPalette::HighlightedText) : QColor(Qt::white);
    return look;
}

RenameGlyph renameGlyph(const QSizeF &canvas)
{
    const qreal cx = canvas.width() * 0.5;
    const qreal cy = canvas.height() * 0.5;
    return RenameGlyph{QRectF(cx - 9, cy - 5.5, 18, 11), QLineF(cx - 4, cy - 3.5, cx - 4, cy + 3.5),
                       QLineF(cx - 1, cy, cx + 6, cy)};
}

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QRectF bevelRect(const QRectF &widgetRect)
{
    // Half a pixel for the border on every side, one more below for the shadow.
    return widgetRect.adjusted(0.5, 0.5, -0.5, -1.0);
}

void paintBevel(QPainter *painter, const QRectF &rect, const QPalette &palette, const QColor &top,
                const QColor &bottom)
{
    const QPainterPath shape = roundedPath(rect, cornerRadius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    painter->fillPath(shape.translated(0, 0.5), QColor::fromRgbF(0, 0, 0, 0.04f));
    painter->fillPath(shape.translated(0, 1.0), QColor::fromRgbF(0, 0, 0, 0.02f));

    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter->fillPath(shape, gradient);

    QPen border(Style::separator(palette, 0.5), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter->strokePath(shape, border);
    painter->restore();
}

void paintFocusRing(QPainter *painter, const QRectF &rect, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(roundedPath(rect.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1));
    painter->restore();
}

} // namespace ToolbarLook
