/*
 * Shows a FileItemModel as wrapped rows of tiles and reports double-clicks, activation and
 * selection edits as signals. setFileModel() ties the parts together: it replaces the model, the
 * selection model and the SelectionBridge that translates between selected rows and item ids. The
 * thumbnail lookup is kept in the view, so it can be set before or after the model.
 */
#include "panes/filegridview.h"

#include "panes/filetiledelegate.h"
#include "panes/panekeys.h"
#include "panes/selectionbridge.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {
constexpr int tileSpacing = 4;
// The grid's edge is 6 px: the spacing around the first tiles plus this.
constexpr int extraMargin = 2;
} // namespace

FileGridView::FileGridView(QWidget *parent)
    : QListView(parent)
    , m_dragSource(QStringLiteral("Grid drag started"), false)
{
    setItemDelegate(new FileTileDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Icon mode lets the user move tiles about by default; Static pins them to the layout, so this
    // has to follow setViewMode().
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSpacing(tileSpacing);
    setViewportMargins(extraMargin, extraMargin, extraMargin, extraMargin);
    // The margins are the view's own area: fill it as the viewport is filled.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // QListView switches dragging off when its movement is set to Static, so it is switched on
    // again after that call.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);

    // The signal does not say which button was used, so the button noted by
    // mouseDoubleClickEvent() is checked. The row is compared with the model's count before an
    // item is looked up.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (m_doubleClickButton != Qt::LeftButton || !m_model || !index.isValid() ||
            index.row() >= m_model->rowCount())
            return;
        Q_EMIT itemDoubleClicked(m_model->itemAt(index.row()));
    });
}

void FileGridView::setFileModel(FileItemModel *model)
{
    // setModel() creates a new selection model and leaves the old one to its owner, so the old one
    // is remembered here and deleted after the switch. The bridge was built on the old one and
    // goes first.
    QItemSelectionModel *oldSelectionModel = selectionModel();
    delete m_bridge;
    m_bridge = nullptr;
    m_model = model;
    setModel(model);
    delete oldSelectionModel;
    if (model) {
        model->setThumbnailLookup(m_lookup);
        m_bridge = new SelectionBridge(model, selectionModel(), this);
        connect(m_bridge, &SelectionBridge::selectionEdited, this, &FileGridView::selectionEdited);
    }
}

void FileGridView::setSelectedIds(const QSet<QString> &ids)
{
    if (m_bridge)
        m_bridge->setSelectedIds(ids);
}

QSet<QString> FileGridView::selectedIds() const
{
    // Without a model there is no bridge, and the selection reads as empty.
    return m_bridge ? m_bridge->selectedIds() : QSet<QString>();
}

void FileGridView::setThumbnailLookup(FileItemModel::ThumbnailLookup lookup)
{
    m_lookup = std::move(lookup);
    if (m_model)
        m_model->setThumbnailLookup(m_lookup);
    viewport()->update();
}

void FileGridView::setThumbnailVersion(quint64 version)
{
    if (version == m_thumbnailVersion)
        return;
    m_thumbnailVersion = version;
    if (m_model)
        m_model->forgetThumbnails();
    // Only the tiles on screen are painted, so only they ask again.
    viewport()->update();
}

void FileGridView::startDrag(Qt::DropActions)
{
    m_dragSource.run(this, m_model, selectionModel()->selectedIndexes());
}

void FileGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class emits doubleClicked from inside this call, so the button is only noted for
    // its duration and cleared afterwards.
    m_doubleClickButton = event->button();
    QListView::mouseDoubleClickEvent(event);
    m_doubleClickButton = Qt::NoButton;
}

void FileGridView::keyPressEvent(QKeyEvent *event)
{
    // The view's own key handling is passed in for the helper to call. Only a true result goes on
    // to activate the current item.
    if (!PaneKeys::viewKeyPress(*event, [&] { QListView::keyPressEvent(event); }))
        return;
    const QModelIndex current = currentIndex();
    if (m_model && current.isValid() && current.row() < m_model->rowCount())
        Q_EMIT itemActivated(m_model->itemAt(current.row()));
}
