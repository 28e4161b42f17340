#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

// The application icon with a progress bar along its bottom, as the task bar
// shows the window while a batch runs.
//
// On a tile of width w (128 by default): a track 14 pixels high from x 8 to
// w − 8, 8 pixels above the bottom edge, with round ends, in black at 60 %;
// over it a bar of the accent colour whose width is the track's times the
// fraction (the whole track from 1 up, at least 14 so it shows as a round
// cap), none at 0; and a thin white outline at 30 %. A fraction that is not a
// number counts as 0.
namespace TileProgress {

inline constexpr int tileSize = 128;

QImage draw(const QImage &icon, double fraction, const QColor &accent, int size = tileSize);
// The icon for a window: the plain icon without a fraction, else the tile
// drawn over the icon's largest picture, in the application's accent colour.
QIcon icon(const QIcon &appIcon, std::optional<double> fraction);

} // namespace TileProgress
