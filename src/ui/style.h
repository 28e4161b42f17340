#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// Colours and fonts of the window, taken from the palette so that light and
// dark themes both work. Fixed colours only where the colour carries meaning
// (the folder tint, red for errors and deleting, green for done, orange for
// warnings). Sizes are pixels.
namespace Style {

// The tint of folder symbols in the list and the grid.
QColor folderTint();
// Text of lesser weight: secondary (sizes, captions) and tertiary (chevrons,
// hints), derived from the palette's text colour.
QColor secondaryText(const QPalette &palette);
QColor tertiaryText(const QPalette &palette);
// Thin lines between controls; `opacity` scales its alpha.
QColor separator(const QPalette &palette, qreal opacity = 1.0);
// The selection and prominent-button colour.
QColor accent(const QPalette &palette);
QColor destructive();
QColor success();
QColor warning();
// Whether the palette is a dark one (window colour darker than its text).
bool isDark(const QPalette &palette);
// The dark palette the window is drawn in for pictures and checks of the
// dark look (desktops give their own; this one stands in for them).
QPalette darkPalette();

// The application font at `pixelSize`, with `weight`.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace Style
