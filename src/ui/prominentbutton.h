#pragma once

class QPalette;
class QPushButton;

// The filled button of a sheet or banner, on the accent colour: "Pair",
// "Replace", "Rename", "Show in File Manager".
//
// Strategy: styles do not paint a button in its palette's colour as given
// (Fusion lightens and pales it, others blend it into a gradient), which
// takes the white text below the contrast text needs. So the button gets a
// style sheet of exact colours from Style::accentFill and its text colour,
// with its own pressed, focused and disabled looks. Apply it again when the
// palette changes.
namespace ProminentButton {

void apply(QPushButton *button, const QPalette &source);

} // namespace ProminentButton
