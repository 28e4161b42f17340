#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>

// Colours and fonts of the window, taken from the palette so that light and
// dark themes both work. Fixed colours only where the colour carries meaning
// (the folder tint, red for errors and deleting, green for done, orange for
// warnings). Sizes are pixels.
//
// Every colour given here for text reaches minimumTextContrast against the
// grounds it is drawn on, whatever the theme: a theme's light accent behind
// white text is darkened as far as it takes, a faint grey or a signal colour
// made stronger. Colours that already read are returned as they are.
namespace Style {

// The least contrast ratio of text against its ground (WCAG AA).
inline constexpr double minimumTextContrast = 4.5;
// The contrast ratio (1 to 21) of `foreground`, painted with its alpha over
// the opaque `ground`, against that ground.
double contrastRatio(const QColor &foreground, const QColor &ground);
// `colour` made just strong enough to reach `ratio` on each of `grounds`:
// more opaque first, then darker (on light grounds) or lighter.
QColor readable(QColor colour, const QList<QColor> &grounds,
                double ratio = minimumTextContrast);
// `fill` made just dark (or light) enough that `text` reaches `ratio` on it.
QColor groundFor(const QColor &text, QColor fill, double ratio = minimumTextContrast);
// The grounds that text of the window is drawn on: the window and the
// lists' base.
QList<QColor> textGrounds(const QPalette &palette);

// The tint of folder symbols in the list and the grid.
QColor folderTint();
// Text of lesser weight: secondary (sizes, captions) and tertiary (chevrons,
// hints), derived from the palette's text colour.
QColor secondaryText(const QPalette &palette);
QColor tertiaryText(const QPalette &palette);
// Thin lines between controls; `opacity` scales its alpha.
QColor separator(const QPalette &palette, qreal opacity = 1.0);
// The accent of lines, rings and symbols (the theme's selection colour).
QColor accent(const QPalette &palette);
// The ground of the selection and of prominent buttons, behind
// HighlightedText: the accent, darkened where that text would not read.
QColor accentFill(const QPalette &palette);
// Lesser text on accentFill (a selected row's size and date).
QColor onAccentSecondary(const QPalette &palette);
// The accent as text (a row's "Connect"), readable on the window.
QColor accentText(const QPalette &palette);
// The link colour, readable on the window.
QColor linkText(const QPalette &palette);
QColor destructive();
QColor success();
QColor warning();
// The signal colours as text on the window and the lists.
QColor destructiveText(const QPalette &palette);
QColor successText(const QPalette &palette);
QColor warningText(const QPalette &palette);
// The ground of a destructive button, behind white text.
QColor destructiveFill();
// Whether the palette is a dark one (window colour darker than its text).
bool isDark(const QPalette &palette);
// The dark palette the window is drawn in for pictures and checks of the
// dark look (desktops give their own; this one stands in for them).
QPalette darkPalette();

// The application font at `pixelSize`, with `weight`.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace Style
