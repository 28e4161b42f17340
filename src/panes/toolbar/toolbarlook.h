#pragma once

#include <QColor>
#include <QLineF>
#include <QRectF>
#include <QSizeF>

class QPainter;
class QPainterPath;
class QPalette;

// What the panes' toolbar controls look like in each state, computed without
// painting: the widgets paint exactly these values, and tests read them.
//
// The bevelled buttons use fixed greys (0.98 to 0.91, pressed 0.86 to 0.80)
// on a light palette. Those greys would glare on a dark theme, so a dark
// palette gets the same bevel one step down the grey scale (0.33 to 0.27,
// pressed 0.23 to 0.20), which sits like the theme's own buttons.
namespace ToolbarLook {

// A control's interaction state. `enabled` is the widget's effective state
// (an ancestor may have disabled it).
struct State
{
    bool enabled = true;
    bool hovered = false;
    bool pressed = false;
    bool selected = false;
};

// Every value a control paints.
struct Look
{
    QColor symbol;      // symbol, glyph and text colour
    QColor fill;        // flat or prominent background; invalid: none
    QColor gradientTop; // bevel gradient; invalid: no bevel
    QColor gradientBottom;
    qreal scale = 1.0;   // about the centre
    qreal opacity = 1.0; // of the whole control

    bool operator==(const Look &) const = default;
};

inline constexpr int buttonWidth = 36;
inline constexpr int buttonHeight = 30;
inline constexpr qreal cornerRadius = 6;
inline constexpr int symbolSize = 14;
inline constexpr qreal pressedScale = 0.97;
inline constexpr qreal disabledOpacity = 0.35;

// The bevel's gradient for the palette, unpressed or pressed.
QColor bevelTop(const QPalette &palette, bool pressed);
QColor bevelBottom(const QPalette &palette, bool pressed);

// A bevelled icon button (new folder, Trash; destructive ones turn red under
// the pointer while enabled).
Look bevelButton(const QPalette &palette, const State &state, bool destructive);
// A flat segment of a button group.
Look segment(const QPalette &palette, const State &state);
// The prominent copy button (accent) and the cancel button (red).
enum class Prominence { accent, destructive };
Look prominentButton(const QPalette &palette, const State &state, Prominence prominence);

// The hand-drawn rename glyph: a text field, a cursor and a line of text,
// every coordinate an offset from the canvas centre.
struct RenameGlyph
{
    QRectF field;
    QLineF cursor;
    QLineF textLine;
};
RenameGlyph renameGlyph(const QSizeF &canvas);

// Painting helpers shared by the controls.
QPainterPath roundedPath(const QRectF &rect, qreal radius);
// The rectangle a bevelled shape fills inside a widget rectangle: room is
// left for the half-pixel border and the shadow below it.
QRectF bevelRect(const QRectF &widgetRect);
// Shadow, gradient and border of a bevelled shape.
void paintBevel(QPainter *painter, const QRectF &rect, const QPalette &palette, const QColor &top,
                const QColor &bottom);
// The keyboard focus ring just inside `rect`.
void paintFocusRing(QPainter *painter, const QRectF &rect, const QColor &color);

} // namespace ToolbarLook
