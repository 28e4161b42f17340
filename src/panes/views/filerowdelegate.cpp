#include "panes/views/filerowdelegate.h"

#include "panes/views/fileitemmodel.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOption>

namespace {

constexpr int edgeMargin = 8;
constexpr int gap = 8;
constexpr QSize iconArea(20, 18);
constexpr int folderSymbolSize = 15;
constexpr int fileSymbolSize = 14;
constexpr int chevronSize = 11;

QRect centredSquare(const QRect &area, int size)
{
    return QRect(area.left() + (area.width() - size) / 2, area.top() + (area.height() - size) / 2,
                 size, size);
}

} // namespace

FileRowLayout layoutFileRow(const QRect &rowRect, const FileListItem &item,
                            const QFontMetrics &metrics)
{
    FileRowLayout layout;
    const int top = rowRect.top();
    const int height = rowRect.height();
    const auto verticallyCentred = [top, height](int left, int width, int itemHeight) {
        return QRect(left, top + (height - itemHeight) / 2, width, itemHeight);
    };

    layout.iconRect =
        verticallyCentred(rowRect.left() + edgeMargin, iconArea.width(), iconArea.height());
    layout.symbolSize = item.iconIsFolder ? folderSymbolSize : fileSymbolSize;

    const int textHeight = metrics.height();
    int trailingEdge = rowRect.right() + 1 - edgeMargin;
    if (item.isDirectory) {
        layout.chevronRect =
            verticallyCentred(trailingEdge - chevronSize, chevronSize, chevronSize);
        trailingEdge = layout.chevronRect.left() - gap;
    } else if (!item.detail.isEmpty()) {
        const int detailWidth = metrics.horizontalAdvance(item.detail);
        layout.detailText = item.detail;
        layout.detailRect = verticallyCentred(trailingEdge - detailWidth, detailWidth, textHeight);
        trailingEdge = layout.detailRect.left() - gap;
    }

    const int nameLeft = layout.iconRect.right() + 1 + gap;
    const int nameWidth = std::max(0, trailingEdge - nameLeft);
    layout.nameRect = verticallyCentred(nameLeft, nameWidth, textHeight);
    layout.nameText = metrics.elidedText(item.name, Qt::ElideMiddle, nameWidth);
    return layout;
}

FileRowDelegate::FileRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The height alone: the list stretches every row to its own width, and a
    // width taken from the view now would keep rows wider than a narrowed view.
    return QSize(0, rowHeight);
}

void FileRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    const auto item = index.data(FileItemModel::ItemRole).value<FileListItem>();

    // The style paints the row's background and selection, as in any list of
    // the desktop; we paint the content, then the focus ring around the row.
    const bool hasFocus = option.state & QStyle::State_HasFocus;
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.state &= ~QStyle::State_HasFocus;
    // The selection's ground is one the selection's text reads on.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QPalette shown = panel.palette;
        shown.setCurrentColorGroup(group);
        panel.palette.setColor(group, QPalette::Highlight, Style::accentFill(shown));
    }
    panel.text.clear();
    panel.icon = QIcon();
    panel.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    QPalette palette = option.palette;
    if (!(option.state & QStyle::State_Enabled))
        palette.setCurrentColorGroup(QPalette::Disabled);
    else if (!(option.state & QStyle::State_Active))
        palette.setCurrentColorGroup(QPalette::Inactive);
    const bool selected = option.state & QStyle::State_Selected;
    // On the selection colour the lesser colours and the folder tint lose
    // their contrast: everything takes the selection's text colour there.
    const QColor onSelection = palette.color(QPalette::HighlightedText);
    const QColor textColor = selected ? onSelection : palette.color(QPalette::Text);
    const QColor dimColor = Style::onAccentSecondary(palette);
    const QColor secondary = selected ? dimColor : Style::secondaryText(palette);

    const QFont font = Style::font(fontPixelSize);
    const FileRowLayout layout = layoutFileRow(option.rect, item, QFontMetrics(font));

    painter->save();
    const QColor symbolColor =
        selected ? onSelection : (item.iconIsFolder ? Style::folderTint() : secondary);
    Symbols::paint(painter, centredSquare(layout.iconRect, layout.symbolSize), item.icon,
                   symbolColor);

    painter->setFont(font);
    painter->setPen(textColor);
    painter->drawText(layout.nameRect, Qt::AlignLeft | Qt::AlignVCenter, layout.nameText);
    if (!layout.detailRect.isEmpty()) {
        painter->setPen(secondary);
        painter->drawText(layout.detailRect, Qt::AlignRight | Qt::AlignVCenter, layout.detailText);
    }
    if (!layout.chevronRect.isEmpty()) {
        Symbols::paint(painter, layout.chevronRect, QStringLiteral("chevron.right"),
                       selected ? dimColor : Style::tertiaryText(palette));
    }
    painter->restore();

    if (hasFocus) {
        // A thin ring along the row's edge, clear of the text: a style's
        // focus frame may wash the whole row, which takes the text's contrast
        // away on the selection.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(selected ? onSelection : Style::accent(palette), 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
        painter->restore();
    }
}
