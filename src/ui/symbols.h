#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// Symbol images by name. The names are data ("folder.fill", "photo", "doc",
// "chevron.right"...): they travel in items and toolbars as texts, and only
// painting turns them into pictures. A name maps to a freedesktop icon name,
// shown from the user's icon theme when it has one; otherwise our own
// monochrome drawing of the symbol (a bundled SVG) is painted in the given
// colour, so a minimal system or the headless platform shows every symbol.
// An unknown name paints nothing.
namespace Symbols {

// Every symbol name we draw.
QStringList knownNames();
bool isKnown(const QString &symbol);
// The freedesktop icon name for the symbol; empty for an unknown one.
QString themeName(const QString &symbol);

// The symbol at `pixelSize` (logical pixels, square) for a screen of
// `devicePixelRatio`; a theme's icon as the theme draws it, our own drawing
// in `color`. Null for an unknown name. Cached.
QPixmap pixmap(const QString &symbol, int pixelSize, const QColor &color,
               qreal devicePixelRatio = 1.0);
// Paints the symbol centred in `rect` (its shorter side is the size).
void paint(QPainter *painter, const QRectF &rect, const QString &symbol, const QColor &color);

// Tests and the gallery: never look in the user's icon theme.
void setUseThemeIcons(bool use);

} // namespace Symbols
