/*
 * Paints the application icon with a progress bar for the task bar. icon() returns the plain icon
 * when there is no fraction; otherwise it hands a picture of the icon to draw(), which paints in
 * layers, each over the one before: icon, track, bar, outline.
 */
#include "app/transfers/tileprogress.h"

#include "ui/style.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace TileProgress {

QImage draw(const QImage &icon, double fraction, const QColor &accent, int size)
{
    QImage tile(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!icon.isNull())
        painter.drawImage(QRectF(0, 0, size, size), icon);

    constexpr qreal inset = 8;
    constexpr qreal height = 14;
    constexpr qreal radius = 7;
    // For a size of 128 the track starts at x 8, y 106 and is 112 wide.
    const QRectF track(inset, size - inset - height, size - 2 * inset, height);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, QColor::fromRgbF(0, 0, 0, 0.6f));

    // Infinity is left out along with NaN, so neither draws a bar.
    if (std::isfinite(fraction) && fraction > 0) {
        // On a track 112 wide, 0.5 gives 56, while 0.05 gives 5.6 and is raised to 14.
        const qreal width =
            std::max(height, fraction > 1 ? track.width() : track.width() * fraction);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(track.topLeft(), QSizeF(width, height)), radius, radius);
        painter.fillPath(bar, accent);
    }

    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.3f), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trackPath);
    return tile;
}

QIcon icon(const QIcon &appIcon, std::optional<double> fraction)
{
    if (!fraction)
        return appIcon;
    const QImage picture = appIcon.pixmap(tileSize, tileSize).toImage();
    const QColor accent = Style::accent(QGuiApplication::palette());
    return QIcon(QPixmap::fromImage(draw(picture, *fraction, accent)));
}

} // namespace TileProgress
