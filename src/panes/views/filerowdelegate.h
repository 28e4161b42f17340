#pragma once

#include "panes/views/filelistitem.h"

#include <QRect>
#include <QStyledItemDelegate>

class QFontMetrics;

// Where the parts of one list row go, computed without painting so that a
// test can read it.
struct FileRowLayout
{
    QRect iconRect; // 20 x 18, the symbol centred in it
    int symbolSize = 0;
    QRect nameRect;
    QString nameText; // shortened in the middle when it does not fit
    QRect detailRect; // files only; the size text is never shortened
    QString detailText;
    QRect chevronRect; // folders only
};

// The row of `item` in `rowRect`, with the metrics of the row font. The name
// gives way to the size text: it gets what is left between the icon and the
// size (or the chevron).
FileRowLayout layoutFileRow(const QRect &rowRect, const FileListItem &item,
                            const QFontMetrics &metrics);

// Paints the rows of the list: symbol, name, then the size text of a file or
// the chevron of a folder. No widget per row.
class FileRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;
    static constexpr int fontPixelSize = 13;

    explicit FileRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
