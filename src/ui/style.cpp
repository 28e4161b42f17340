#include "ui/style.h"

#include <QGuiApplication>

#include <cmath>

namespace {

// The palette's text colour at `alpha`: on a light palette a grey, on a dark
// one a light grey, always in the hue of the theme's own text.
QColor textAt(const QPalette &palette, qreal alpha)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(qBound<qreal>(0.0, color.alphaF() * alpha, 1.0)));
    return color;
}

double relativeLuminance(const QColor &colour)
{
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

QColor over(const QColor &colour, const QColor &ground)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + ground.redF() * (1 - a)),
                            float(colour.greenF() * a + ground.greenF() * (1 - a)),
                            float(colour.blueF() * a + ground.blueF() * (1 - a)));
}

bool readsOnAll(const QColor &colour, const QList<QColor> &grounds, double ratio)
{
    for (const QColor &ground : grounds) {
        if (Style::contrastRatio(colour, ground) < ratio)
            return false;
    }
    return true;
}

// `colour` one step darker (or lighter) in HSL lightness, hue kept.
QColor stepped(const QColor &colour, bool darker)
{
    float h = 0, s = 0, l = 0, a = 0;
    colour.getHslF(&h, &s, &l, &a);
    l = darker ? qMax(0.0f, l - 0.01f) : qMin(1.0f, l + 0.01f);
    return QColor::fromHslF(h, s, l, a);
}

} // namespace

namespace Style {

double contrastRatio(const QColor &foreground, const QColor &ground)
{
    const QColor opaqueGround = over(ground, Qt::white);
    const double a = relativeLuminance(over(foreground, opaqueGround));
    const double b = relativeLuminance(opaqueGround);
    return (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05);
}

QColor readable(QColor colour, const QList<QColor> &grounds, double ratio)
{
    if (grounds.isEmpty())
        return colour;
    while (!readsOnAll(colour, grounds, ratio) && colour.alphaF() < 1.0f)
        colour.setAlphaF(qMin(1.0f, colour.alphaF() + 0.01f));
    // Darker on light grounds, lighter on dark ones.
    const bool darker = relativeLuminance(over(grounds.first(), Qt::white)) > 0.18;
    for (int step = 0; step < 100 && !readsOnAll(colour, grounds, ratio); ++step)
        colour = stepped(colour, darker);
    return colour;
}

QColor groundFor(const QColor &text, QColor fill, double ratio)
{
    // Light text wants a darker ground, dark text a lighter one.
    const bool darker = relativeLuminance(over(text, Qt::white)) > 0.18;
    for (int step = 0; step < 100 && contrastRatio(text, fill) < ratio; ++step)
        fill = stepped(fill, darker);
    return fill;
}

QList<QColor> textGrounds(const QPalette &palette)
{
    // Alternate rows lie between the two in every theme (and a palette that
    // sets only these two keeps a stock alternate colour of the other kind).
    return {palette.color(QPalette::Window), palette.color(QPalette::Base)};
}

QColor folderTint()
{
    return QColor::fromRgbF(0.38f, 0.67f, 0.99f);
}

QColor secondaryText(const QPalette &palette)
{
    return readable(textAt(palette, 0.62), textGrounds(palette));
}

QColor tertiaryText(const QPalette &palette)
{
    // Hints and captions are text too: faint, but never below the minimum.
    return readable(textAt(palette, 0.30), textGrounds(palette));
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

QColor accentFill(const QPalette &palette)
{
    return groundFor(palette.color(QPalette::HighlightedText), accent(palette));
}

QColor onAccentSecondary(const QPalette &palette)
{
    QColor dim = palette.color(QPalette::HighlightedText);
    dim.setAlphaF(dim.alphaF() * 0.75f);
    return readable(dim, {accentFill(palette)});
}

QColor accentText(const QPalette &palette)
{
    return readable(accent(palette), textGrounds(palette));
}

QColor linkText(const QPalette &palette)
{
    return readable(palette.color(QPalette::Link), textGrounds(palette));
}

QColor destructiveText(const QPalette &palette)
{
    return readable(destructive(), textGrounds(palette));
}

QColor successText(const QPalette &palette)
{
    return readable(success(), textGrounds(palette));
}

QColor warningText(const QPalette &palette)
{
    return readable(warning(), textGrounds(palette));
}

QColor destructiveFill()
{
    return groundFor(Qt::white, destructive());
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
