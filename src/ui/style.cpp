#include "ui/style.h"

#include <QGuiApplication>

namespace {

// The palette's text colour at `alpha`: on a light palette a grey, on a dark
// one a light grey, always in the hue of the theme's own text.
QColor textAt(const QPalette &palette, qreal alpha)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(qBound<qreal>(0.0, color.alphaF() * alpha, 1.0)));
    return color;
}

} // namespace

namespace Style {

QColor folderTint()
{
    return QColor::fromRgbF(0.38f, 0.67f, 0.99f);
}

QColor secondaryText(const QPalette &palette)
{
    return textAt(palette, 0.55);
}

QColor tertiaryText(const QPalette &palette)
{
    return textAt(palette, 0.30);
}

QColor separator(const QPalette &palette, qreal opacity)
{
    // Text at a low alpha reads as a thin grey line on both light and dark
    // windows, where the palette's Mid is often too strong or too faint.
    return textAt(palette, 0.16 * qBound<qreal>(0.0, opacity, 1.0));
}

QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor destructive()
{
    return QColor(0xE0, 0x35, 0x2B);
}

QColor success()
{
    return QColor(0x2B, 0xA8, 0x4A);
}

QColor warning()
{
    return QColor(0xF0, 0x8C, 0x00);
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() <
           palette.color(QPalette::WindowText).lightnessF();
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(qMax(1, pixelSize));
    font.setWeight(weight);
    return font;
}

} // namespace Style
