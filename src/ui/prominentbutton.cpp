/*
 * Derives a button's colours from a palette and writes them into its style sheet as fixed values.
 * Nothing here follows a later palette change.
 */
#include "ui/prominentbutton.h"

#include "ui/style.h"

#include <QPalette>
#include <QPushButton>

namespace ProminentButton {

void apply(QPushButton *button, const QPalette &given)
{
    QPalette source = given;
    // Lookups without a group, here and inside Style, now read the active colours even if the
    // given palette stands at another group.
    source.setCurrentColorGroup(QPalette::Active);
    const QColor text = source.color(QPalette::HighlightedText);
    const QColor fill = Style::accentFill(source);
    const QColor pressed = Style::isDark(source) ? fill.lighter(115) : fill.darker(115);
    // A disabled button is muted but its text still reads.
    QColor mutedFill = source.color(QPalette::WindowText);
    mutedFill.setAlphaF(0.10f);
    const QColor mutedText = Style::readable(source.color(QPalette::Disabled, QPalette::ButtonText),
                                             {source.color(QPalette::Window)}, 3.0);
    // The focus ring lies between the fill and the window: the window's text
    // colour shows on both.
    const QColor ring = source.color(QPalette::WindowText);
    // HexArgb keeps the alpha; the plain form would turn the 10% muted fill opaque.
    const auto css = [](const QColor &colour) { return colour.name(QColor::HexArgb); };
    // The focus border is 1px thicker and its padding 1px smaller, 2 + 3 = 1 + 4, so the text does
    // not move when focus arrives.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3;"
                       " border-radius: 5px; padding: 4px 14px; }"
                       "QPushButton:pressed { background-color: %3; }"
                       "QPushButton:focus { border: 2px solid %4; padding: 3px 13px; }"
                       "QPushButton:disabled { color: %5; background-color: %6;"
                       " border-color: %6; }")
            .arg(css(text), css(fill), css(pressed), css(ring), css(mutedText), css(mutedFill)));
}

} // namespace ProminentButton
