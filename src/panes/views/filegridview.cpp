#include "panes/views/filegridview.h"

#include "panes/views/filetiledelegate.h"

namespace {
constexpr int tileSpacing = 4;
// The grid's edge is 6 px: the spacing around the first tiles plus this.
constexpr int extraMargin = 2;
} // namespace

FileGridView::FileGridView(QWidget *parent)
    : CoredFileView(parent, QStringLiteral("Grid drag started"), false)
{
    setItemDelegate(new FileTileDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSpacing(tileSpacing);
    setViewportMargins(extraMargin, extraMargin, extraMargin, extraMargin);
    // The margins are the view's own area: fill it as the viewport is filled.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setSelectionRectVisible(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // A static movement turns dragging off: on again, copy only as the list.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);

    connect(&core(), &FileViewCore::fileModelChanged, this, [this](FileItemModel *model) {
        if (model)
            model->setThumbnailLookup(m_lookup);
    });
}

void FileGridView::setThumbnailLookup(FileItemModel::ThumbnailLookup lookup)
{
    m_lookup = std::move(lookup);
    if (FileItemModel *model = core().fileModel())
        model->setThumbnailLookup(m_lookup);
    viewport()->update();
}

void FileGridView::setThumbnailVersion(quint64 version)
{
    if (version == m_thumbnailVersion)
        return;
    m_thumbnailVersion = version;
    if (FileItemModel *model = core().fileModel())
        model->forgetThumbnails();
    // Only the tiles on screen are painted, so only they ask again.
    viewport()->update();
}

void FileGridView::startDrag(Qt::DropActions)
{
    core().startDrag(selectionModel()->selectedIndexes());
}

