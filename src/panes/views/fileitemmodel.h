#pragma once

#include "panes/views/filelistitem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>

#include <functional>

// The entries of one pane's folder, shared by its list and its grid. The
// list of items is replaced only when it differs from the one shown (list
// equality), so handing the same listing in again keeps scroll position,
// selection and painted rows as they are.
//
// Drag data is made here: one pane's model names that pane as the source of
// every drag from either view.
//
// Thumbnails come from a lookup that answers at once (a cache read) and may
// start a fetch. Its answer is remembered per item until the next
// forgetThumbnails() or a new listing, so repainting a tile (hover, selection)
// does not ask again; a view asks only for the tiles it paints.
class FileItemModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // the FileListItem
        IdRole,
        IconRole, // the symbol name
        IconIsFolderRole,
        DetailRole,
        IsDirectoryRole,
        ThumbnailRole, // a QImage, null when there is none
    };
    using ThumbnailLookup = std::function<QImage(const FileListItem &)>;

    explicit FileItemModel(QObject *parent = nullptr);

    QList<FileListItem> items() const { return m_items; }
    // Shows `items`; does nothing (and returns false) when they equal the
    // items shown.
    bool setItems(const QList<FileListItem> &items);
    const FileListItem &itemAt(int row) const { return m_items.at(row); }

    // The pane id that drags from this model carry ("mac" or "phone").
    QString dragPaneId() const { return m_dragPaneId; }
    void setDragPaneId(const QString &paneId) { m_dragPaneId = paneId; }

    void setThumbnailLookup(ThumbnailLookup lookup);
    // Drops the remembered answers, so the next paint asks the lookup again.
    void forgetThumbnails();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    QStringList mimeTypes() const override;
    // Pane-drag data for a drag of `indexes`; none without a valid index or
    // without a pane id.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    QImage thumbnail(const FileListItem &item) const;

    QList<FileListItem> m_items;
    QString m_dragPaneId;
    ThumbnailLookup m_lookup;
    mutable QHash<QString, QImage> m_thumbnails;
};
