#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// Symbol images by name. The names are data ("folder.fill", "photo", "doc",
// "chevron.right"...): they travel in items and toolbars as texts, and only
// painting turns them into pictures. A name maps to a symbolic (one-colour)
// freedesktop icon name, taken from the user's icon theme when it has that
// icon; otherwise our own monochrome drawing of the symbol (a bundled SVG:
// black ink, white for holes) is used, so a minimal system or the headless
// platform shows every symbol. Either is painted in the given colour, as
// desktop toolkits paint symbolic icons, so tints and dark palettes work.
// An unknown name paints nothing. Main thread only (pixmaps).
namespace Symbols {

// Every symbol name we draw.
QStringList knownNames();
bool isKnown(const QString &symbol);
// The freedesktop icon name for the symbol; empty for an unknown one and for
// one that no such name means (then our drawing always shows).
QString themeName(const QString &symbol);

// The symbol at `pixelSize` (logical pixels, square) for a screen of
// `devicePixelRatio`, in `color`. Null for an unknown name. Cached by name,
// size, colour, ratio and icon theme.
QPixmap pixmap(const QString &symbol, int pixelSize, const QColor &color,
               qreal devicePixelRatio = 1.0);
// Paints the symbol centred in `rect` (its shorter side is the size).
void paint(QPainter *painter, const QRectF &rect, const QString &symbol, const QColor &color);
// The symbol at `pixelSize` in `color` as a button's icon: centred in the
// size the button asks for (smaller only when that is smaller) and drawn
// afresh for the screen's device pixel ratio, so it stays as sharp as the
// symbols painted directly, at any scale. Null for an unknown name.
QIcon icon(const QString &symbol, int pixelSize, const QColor &color);

// Tests and the gallery: never look in the user's icon theme.
void setUseThemeIcons(bool use);

} // namespace Symbols
