/*
 * Lays out and paints a grid tile. For each paint the item and its thumbnail are read from the
 * model, layoutFileTile works out the rectangles and the name's lines, and the picture or, failing
 * that, the symbol is drawn above the name. Layout is kept in free functions that need no painter.
 * Pictures pass through a cache of scaled pixmaps, so a repaint at the same size and pixel ratio
 * reuses the earlier result.
 */
#include "panes/views/filetiledelegate.h"

#include "panes/views/fileitemmodel.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

constexpr int thumbnailTop = 6;
constexpr int nameGap = 4;
constexpr int nameInset = 2;
constexpr int folderSymbolSize = 32;
constexpr int fileSymbolSize = 28;
constexpr qreal thumbnailRadius = 6;
constexpr qreal selectionRadius = 8;
// Kilobytes of scaled thumbnails kept for repaints: a few screens of tiles.
constexpr int scaledCacheKb = 16 * 1024;

} // namespace

QStringList tileNameLines(const QString &name, const QFont &font, int width)
{
    if (name.isEmpty() || width <= 0)
        return {};
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    // Invalid when the first line took the whole name; the result then has one entry.
    QTextLine second = layout.createLine();
    if (second.isValid())
        second.setLineWidth(width);
    layout.endLayout();

    QStringList lines{name.mid(first.textStart(), first.textLength()).trimmed()};
    if (second.isValid()) {
        // Takes everything from the second line's start to the end of the name, not just what fits
        // on that line. Otherwise elidedText would see text that already fits and add no ellipsis.
        const QString rest = name.mid(second.textStart()).trimmed();
        lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

QRect fittedRect(const QSize &imageSize, const QRect &box)
{
    // A null image ends here, and the empty rectangle is what makes paint fall back to the symbol.
    if (imageSize.isEmpty())
        return {};
    // Small images are enlarged too. A 200 x 100 image in an 80 x 80 box becomes 80 x 40, placed
    // 20 px below the box's top; a 40 x 40 one fills the box.
    const QSize size = imageSize.scaled(box.size(), Qt::KeepAspectRatio);
    return QRect(box.left() + (box.width() - size.width()) / 2,
                 box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
}

FileTileLayout layoutFileTile(const QRect &tileRect, const FileListItem &item, const QFont &font)
{
    FileTileLayout layout;
    const int size = FileTileDelegate::thumbnailSize;
    layout.thumbnailRect = QRect(tileRect.left() + (tileRect.width() - size) / 2,
                                 tileRect.top() + thumbnailTop, size, size);
    layout.symbolSize = item.iconIsFolder ? folderSymbolSize : fileSymbolSize;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. In a 110 x 120 tile at
    // 0,0 the thumbnail covers rows 6 to 85, the name starts at 90 and has 30 px of height and 106
    // px of width.
    const int nameTop = layout.thumbnailRect.bottom() + 1 + nameGap;
    layout.nameRect = QRect(tileRect.left() + nameInset, nameTop, tileRect.width() - 2 * nameInset,
                            tileRect.bottom() + 1 - nameTop);
    layout.nameLines = tileNameLines(item.name, font, layout.nameRect.width());
    return layout;
}

FileTileDelegate::FileTileDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_scaled(scaledCacheKb)
{
}

QSize FileTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return tileSize;
}

QPixmap FileTileDelegate::scaledThumbnail(const QImage &image, const QSize &size,
                                          qreal devicePixelRatio) const
{
    // cacheKey() changes with the image's contents, so a new thumbnail never finds the old one's
    // pixmap. The ratio is in the key because the same tile needs more pixels on a denser screen.
    const QString key = QString::number(image.cacheKey()) + u'@' + QString::number(size.width()) +
                        u'x' + QString::number(size.height()) + u'@' +
                        QString::number(devicePixelRatio);
    if (const QPixmap *cached = m_scaled.object(key))
        return *cached;
    // Scaled to device pixels: 80 x 40 at ratio 2 gives 160 x 80. The size comes from fittedRect
    // and already has the image's shape, so the aspect ratio need not be kept again.
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(size * devicePixelRatio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // The cost is in kilobytes, the unit of the cache's limit, at 4 bytes a pixel: 160 x 160 costs
    // 100. Anything under 1 KB would round down to 0 and escape the limit, so it counts as 1.
    const qint64 kilobytes = qint64(pixmap.width()) * pixmap.height() * 4 / 1024;
    // The cache owns the copy and may delete it at once if it exceeds the limit, so the local
    // pixmap is returned and not the cached one.
    m_scaled.insert(key, new QPixmap(pixmap), int(std::max<qint64>(1, kilobytes)));
    return pixmap;
}

void FileTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const auto item = index.data(FileItemModel::ItemRole).value<FileListItem>();
    // Reading this role is what may call the lookup, so tiles that are not painted cause no
    // request.
    const auto thumbnail = index.data(FileItemModel::ThumbnailRole).value<QImage>();

    QPalette palette = option.palette;
    if (!(option.state & QStyle::State_Enabled))
        palette.setCurrentColorGroup(QPalette::Disabled);
    const bool selected = option.state & QStyle::State_Selected;
    const QFont font = Style::font(fontPixelSize);
    const FileTileLayout layout = layoutFileTile(option.rect, item, font);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Style::accentFill(palette));
        painter->drawRoundedRect(QRectF(option.rect), selectionRadius, selectionRadius);
    }

    const QRect imageRect = fittedRect(thumbnail.size(), layout.thumbnailRect);
    if (!imageRect.isEmpty()) {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPainterPath clip;
        clip.addRoundedRect(QRectF(imageRect), thumbnailRadius, thumbnailRadius);
        // A save of its own, so the rounded clip is gone before the name is drawn. IntersectClip
        // keeps whatever clip the painter came with.
        painter->save();
        painter->setClipPath(clip, Qt::IntersectClip);
        painter->drawPixmap(imageRect, scaledThumbnail(thumbnail, imageRect.size(), ratio));
        painter->restore();
    } else {
        // On the accent the folder tint and the grey lose their contrast; the
        // symbol takes the name's white there.
        const QColor color = selected ? palette.color(QPalette::HighlightedText)
                             : item.iconIsFolder ? Style::folderTint()
                                                 : Style::secondaryText(palette);
        // For an even size center() falls one pixel short of the middle: 39 for an 80 px box at 0.
        // With the + 1, a 32 px symbol starts at 24 and leaves 24 px on both sides.
        const QPoint centre = layout.thumbnailRect.center();
        const int half = layout.symbolSize / 2;
        Symbols::paint(painter,
                       QRectF(centre.x() + 1 - half, centre.y() + 1 - half, layout.symbolSize,
                              layout.symbolSize),
                       item.icon, color);
    }

    painter->setFont(font);
    painter->setPen(selected ? palette.color(QPalette::HighlightedText)
                             : palette.color(QPalette::Text));
    const int lineHeight = QFontMetrics(font).lineSpacing();
    // One line high and moved down per line, so the name starts at the top of its area whether it
    // has one line or two.
    QRect line = layout.nameRect;
    line.setHeight(lineHeight);
    for (const QString &text : layout.nameLines) {
        painter->drawText(line, Qt::AlignHCenter | Qt::AlignTop, text);
        line.translate(0, lineHeight);
    }
    painter->restore();
}
