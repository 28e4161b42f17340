/*
 * Serves a folder listing as a flat list model, with one role per field and one for the whole
 * record. setItems swaps the listing inside a model reset. The thumbnail role goes through a cache
 * keyed by item id, filled from the lookup on first request and emptied by a new listing, a new
 * lookup or forgetThumbnails. Drag data is built from the pane id, which must be set before a drag
 * can carry anything.
 */
#include "panes/views/fileitemmodel.h"

#include "panes/dragdrop/panedrag.h"

#include <QMimeData>

#include <algorithm>

FileItemModel::FileItemModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

bool FileItemModel::setItems(const QList<FileListItem> &items)
{
    if (items == m_items)
        return false;
    beginResetModel();
    m_items = items;
    // Emptied before endResetModel, so a view that reads again on the reset cannot get an image
    // kept for the old listing under the same id.
    m_thumbnails.clear();
    endResetModel();
    return true;
}

void FileItemModel::setThumbnailLookup(ThumbnailLookup lookup)
{
    m_lookup = std::move(lookup);
    // No dataChanged is emitted here or in forgetThumbnails: the caller has to repaint, as
    // FileGridView does with viewport()->update().
    m_thumbnails.clear();
}

void FileItemModel::forgetThumbnails()
{
    m_thumbnails.clear();
}

int FileItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant FileItemModel::data(const QModelIndex &index, int role) const
{
    // Also turns away a row past the end, so the at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FileListItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.name;
    case ItemRole:
        return QVariant::fromValue(item);
    case IdRole:
        return item.id;
    case IconRole:
        return item.icon;
    case IconIsFolderRole:
        return item.iconIsFolder;
    case DetailRole:
        return item.detail;
    case IsDirectoryRole:
        return item.isDirectory;
    case ThumbnailRole:
        return thumbnail(item);
    default:
        return {};
    }
}

QImage FileItemModel::thumbnail(const FileListItem &item) const
{
    if (!m_lookup)
        return {};
    const auto known = m_thumbnails.constFind(item.id);
    if (known != m_thumbnails.constEnd())
        return *known;
    const QImage image = m_lookup(item);
    // A null answer is stored as well, so an item without a thumbnail is not looked up again on
    // the next repaint.
    m_thumbnails.insert(item.id, image);
    return image;
}

Qt::ItemFlags FileItemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> FileItemModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ItemRole, "item");
    names.insert(IdRole, "id");
    names.insert(IconRole, "icon");
    names.insert(IconIsFolderRole, "iconIsFolder");
    names.insert(DetailRole, "detail");
    names.insert(IsDirectoryRole, "isDirectory");
    names.insert(ThumbnailRole, "thumbnail");
    return names;
}

QStringList FileItemModel::mimeTypes() const
{
    return {PaneDrag::mimeType()};
}

QMimeData *FileItemModel::mimeData(const QModelIndexList &indexes) const
{
    if (m_dragPaneId.isEmpty())
        return nullptr;
    // One valid index is enough, because the data is made from the pane id and not from the rows.
    const bool anyValid = std::any_of(indexes.begin(), indexes.end(), [this](const QModelIndex &i) {
        return checkIndex(i, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid);
    });
    return anyValid ? PaneDrag::makeMimeData(m_dragPaneId) : nullptr;
}

Qt::DropActions FileItemModel::supportedDragActions() const
{
    return Qt::CopyAction;
}
