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


QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2d);
    const QColor base(0x1f, 0x1f, 0x21);
    const QColor text(0xe8, 0xe8, 0xea);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x27, 0x27, 0x29));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x3f, 0x3f, 0x41));
    p.setColor(QPalette::Mid, QColor(0x2f, 0x2f, 0x31));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x73));
    return p;
}

} // namespace Style
