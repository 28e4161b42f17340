#pragma once

#include "panes/views/filelistitem.h"

#include <QCache>
#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <QStyledItemDelegate>

class QFont;

// Where the parts of one grid tile go, computed without painting so that a
// test can read it.
struct FileTileLayout
{
    QRect thumbnailRect; // 80 x 80, 6 px below the tile's top, centred
    int symbolSize = 0;  // the symbol shown when there is no thumbnail
    QRect nameRect;
    QStringList nameLines; // at most two, the second shortened at its end
};

// The tile of `item` in `tileRect`, with the tile's name font.
FileTileLayout layoutFileTile(const QRect &tileRect, const FileListItem &item, const QFont &font);
// `name` wrapped into at most two lines of `width` (at word boundaries where
// it can, anywhere else); what does not fit ends the second line with "…".
QStringList tileNameLines(const QString &name, const QFont &font, int width);
// The largest rectangle of `imageSize`'s shape that fits in `box`, centred.
QRect fittedRect(const QSize &imageSize, const QRect &box);

// Paints the tiles of the grid: a thumbnail with rounded corners, or the
// item's symbol, above its name; a selected tile on the accent colour.
class FileTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr QSize tileSize{110, 120};
    static constexpr int thumbnailSize = 80;
    static constexpr int fontPixelSize = 11;

    explicit FileTileDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPixmap scaledThumbnail(const QImage &image, const QSize &size, qreal devicePixelRatio) const;

    // Thumbnails at tile size, so a repaint does not scale again.
    mutable QCache<QString, QPixmap> m_scaled;
};
