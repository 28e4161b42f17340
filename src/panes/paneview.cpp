/*
 * Builds one file pane's widgets and keeps them in step with its source, in a loop: input from the
 * views, toolbar and keys goes to the PaneSource, the source's signals come back, and the refresh
 * methods read its state again and push it into the widgets. Two stacks decide what shows:
 * m_content switches between the listing, the empty page and the side's pages, while m_views
 * inside the listing switches between list and grid. The construction order matters, since the
 * make functions use members set before them and the first refreshes need every widget. File
 * requests that open a sheet or delete first check m_transferring, which setTransferState() keeps.
 */
#include "panes/paneview.h"

#include "panes/crumbbar.h"
#include "panes/dragdrop/panedroptarget.h"
#include "panes/filesheets.h"
#include "panes/paneframe.h"
#include "panes/paneside.h"
#include "panes/panesource.h"
#include "panes/panestatusbar.h"
#include "panes/toolbar/panerows.h"
#include "panes/toolbar/panetoolbar.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/filegridview.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/fileviewcore.h"
#include "panes/views/panekeys.h"
#include "panes/views/thumbnailcache.h"
#include "ui/seams.h"
#include "ui/style.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace PaneRows;

namespace {

// The pages of the content take turns, so the pane needs the room of the
// page it shows, not that of the tallest page it might show (a banner with
// its steps): the window's minimum then fits a small or scaled screen.
class PageStack final : public QStackedWidget
{
public:
    explicit PageStack(QWidget *parent)
        : QStackedWidget(parent)
    {
        // A parent layout caches size hints, so it has to be told when the page changes; otherwise
        // the minimum of the previous page would stay in force.
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }

    QSize minimumSizeHint() const override
    {
        // Null while the stack has no page yet; the base class then answers.
        const QWidget *page = currentWidget();
        if (!page)
            return QStackedWidget::minimumSizeHint();
        QSize least = page->minimumSizeHint();
        // A minimum set on the page itself wins over its hint, even a smaller one: with a hint of
        // 300 and a set width of 200 the result is 200. Zero means none was set, so the hint
        // stays. Width and height are decided separately.
        if (page->minimumWidth() > 0)
            least.setWidth(page->minimumWidth());
        if (page->minimumHeight() > 0)
            least.setHeight(page->minimumHeight());
        return least;
    }
};

} // namespace

PaneView::PaneView(PaneSide *side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_source(side->source())
{
    // Qt's parent ownership deletes the side along with the pane. The back pointer follows at
    // once, so it is in place before makeHeader() and the later calls into the side.
    m_side->setParent(this);
    m_side->m_view = this;
    // Holds the keys while no list or grid shows (an empty folder, a page
    // of the side's).
    setFocusPolicy(Qt::ClickFocus);
    m_outer = new QGridLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new PaneFrame(this);
    m_outer->addWidget(m_frame, 0, 0);

    QVBoxLayout *column = m_frame->column();
    column->addWidget(m_side->makeHeader(m_frame));
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makeToolbar());
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makePathBar());
    column->addWidget(new PaneDivider(m_frame));

    // Must exist before makeListing(), which hands this one model to both views.
    m_items = new FileItemModel(this);
    m_items->setDragPaneId(m_source->paneId());
    m_content = new PageStack(m_frame);
    m_content->addWidget(makeListing());
    m_empty = makeEmptyState();
    // Registered in m_pages so that content() can name it. The listing is added to the stack
    // directly, since content() recognises it by pointer.
    addPage(m_empty, Content::empty);
    // The only entry with a stretch factor, so spare height goes to the content and not to the
    // bars.
    column->addWidget(m_content, 1);
    column->addWidget(new PaneDivider(m_frame));
    m_status = new PaneStatusBar(m_side->look().statusNote, m_frame);
    column->addWidget(m_status);

    m_dropTarget = new PaneDropTarget(this);
    m_dropTarget->setAcceptsSourcePane(m_side->look().acceptsPane);
    m_dropTarget->install(m_frame);
    m_dropTarget->setOnDrop([this] { Q_EMIT dropReceived(); });
    connect(m_dropTarget, &PaneDropTarget::isTargetedChanged, m_frame, &PaneFrame::setDropTargeted);

    // What the user does in the views. A double-click or Return enters a
    // folder and leaves a file alone.
    const auto open = [this](const FileListItem &item) { m_source->openFolder(item); };
    // Both views are wired alike, the hidden one included, so a change of view mode needs no
    // reconnecting.
    for (FileViewCore *core : {&m_list->core(), &m_grid->core()}) {
        // A selection made in one view goes to the source first; selectedIdsChanged then brings it
        // back through refreshSelection() to both views.
        connect(core, &FileViewCore::selectionEdited, m_source, &PaneSource::setSelectedIds);
        connect(core, &FileViewCore::itemDoubleClicked, this, open);
        connect(core, &FileViewCore::itemActivated, this, open);
    }

    // What the source changes.
    connect(m_source, &PaneSource::listItemsChanged, this, [this] {
        refreshListing();
        refreshContent();
        refreshStatus();
    });
    connect(m_source, &PaneSource::shownFolderChanged, this, &PaneView::refreshPathBar);
    connect(m_source, &PaneSource::historyChanged, this, &PaneView::refreshHistory);
    connect(m_source, &PaneSource::viewModeChanged, this, [this] {
        refreshViewMode();
        refreshContent();
    });
    connect(m_source, &PaneSource::deleteConfirmationRequested, m_side, &PaneSide::confirmDelete);
    // A file operation that failed says so, rather than seem to do nothing.
    connect(m_source, &PaneSource::operationFailed, this,
            [this](const QString &title, const QString &message) {
                AlertPresenter::shared().present(window(), title, message);
            });
    // Any change the source reports asks for the focus, whether or not it began with a click in
    // this pane.
    connect(m_source, &PaneSource::selectedIdsChanged, this, [this] {
        refreshSelection();
        refreshStatus();
        m_side->refreshSelection();
        Q_EMIT focusRequested();
    });
    connect(m_source, &PaneSource::currentItemRequested, this, [this](const QString &id) {
        m_list->core().setCurrentId(id);
        m_grid->core().setCurrentId(id);
    });
    connect(m_source->thumbnailCache(), &ThumbnailCache::versionChanged, this,
            [this](quint64 version) { m_grid->setThumbnailVersion(version); });

    // Comes after all widgets and connections exist, so the side can add its pages and covers, and
    // before the first refreshContent(), which asks the side which of its pages to show.
    m_side->attach(this);

    // The signals tell only of later changes, so the present state is fetched once by hand.
    refreshListing();
    refreshHistory();
    refreshViewMode();
    refreshPathBar();
    refreshTransferControl();
    refreshContent();
    refreshStatus();
    refreshSelection();
}

PaneView::~PaneView() = default;

// Navigation and view mode go straight to the source. New folder, rename and delete take the way
// through the pane, whose methods refuse them during a transfer. Copy and cancel are only passed
// on as the pane's own signals.
QWidget *PaneView::makeToolbar()
{
    m_toolbar = new PaneToolbar(m_side->look().toolbar, m_frame);
    connect(m_toolbar, &PaneToolbar::backRequested, m_source, &PaneSource::goBack);
    connect(m_toolbar, &PaneToolbar::forwardRequested, m_source, &PaneSource::goForward);
    connect(m_toolbar, &PaneToolbar::newFolderRequested, this, &PaneView::requestNewFolder);
    connect(m_toolbar, &PaneToolbar::renameRequested, this, &PaneView::requestRename);
    connect(m_toolbar, &PaneToolbar::deleteRequested, this, &PaneView::requestDelete);
    connect(m_toolbar, &PaneToolbar::viewModeRequested, m_source, &PaneSource::setViewMode);
    connect(m_toolbar, &PaneToolbar::copyRequested, this, &PaneView::copyRequested);
    connect(m_toolbar, &PaneToolbar::cancelRequested, this, &PaneView::cancelRequested);
    return m_toolbar;
}

QWidget *PaneView::makePathBar()
{
    const PaneSide::Look look = m_side->look();
    auto row = new PaneRow(PaneRow::Fill::base, m_frame);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(4);
    // The side puts its own widgets in front of the crumbs; the crumbs' stretch below then keeps
    // the two buttons at the far end.
    m_side->addPathBarStart(layout, row);
    m_crumbs = new CrumbBar(row);
    layout->addWidget(m_crumbs, 1);
    const auto button = [&](const QString &symbol, const QString &tip) {
        QToolButton *made = iconToolButton(symbol, 14, Style::secondaryText(palette()), tip, row);
        // Without a cursor of its own the button shows the one of its parent.
        if (!look.pointingButtons)
            made->unsetCursor();
        return made;
    };
    m_locations = button(QStringLiteral("folder.badge.gearshape"), look.locationsTip);
    m_locations->setFixedWidth(24);
    connect(m_locations, &QToolButton::clicked, this, &PaneView::showLocationsMenu);
    layout->addWidget(m_locations);
    QToolButton *refresh = button(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"));
    refresh->setToolTip(PaneKeys::withKeys(QStringLiteral("Refresh"),
                                           PaneKeys::keysFor(PaneKeys::Command::refresh)));
    connect(refresh, &QToolButton::clicked, m_source, &PaneSource::refresh);
    layout->addWidget(refresh);
    return row;
}

// The equal stretches above and below keep the symbol and text in the vertical middle at any
// height.
QWidget *PaneView::makeEmptyState()
{
    const PaneSide::Look look = m_side->look();
    auto box = new QWidget(m_content);
    auto layout = new QVBoxLayout(box);
    layout->addStretch(1);
    const QColor secondary = Style::secondaryText(palette());
    layout->addWidget(symbolLabel(look.emptySymbol, 28, secondary, box), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(textLabel(look.emptyText, 13, secondary, box), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

// List and grid share m_items, so one setItems() call feeds both and switching between them copies
// no rows. The single grid cell lets addListingCover() lay a widget over them.
QWidget *PaneView::makeListing()
{
    m_listing = new QWidget(m_content);
    auto layout = new QGridLayout(m_listing);
    layout->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget(m_listing);
    m_list = new DraggableFileList(m_views);
    m_list->core().setFileModel(m_items);
    m_grid = new FileGridView(m_views);
    m_grid->core().setFileModel(m_items);
    m_grid->setThumbnailLookup(
        [this](const FileListItem &item) { return m_source->thumbnail(item); });
    const QString filesName = m_side->look().filesName;
    m_list->setAccessibleName(filesName);
    m_grid->setAccessibleName(filesName);
    m_views->addWidget(m_list);
    m_views->addWidget(m_grid);
    layout->addWidget(m_views, 0, 0);
    return m_listing;
}

QWidget *PaneView::contentArea() const
{
    return m_content;
}

// The page joins the stack and is recorded with its kind. refreshContent() can show only pages
// that are in the stack, so a side must add a page here before refreshStatePage() returns it.
void PaneView::addPage(QWidget *page, Content content)
{
    m_content->addWidget(page);
    m_pages.insert(page, content);
}

// Shares cell 0,0 with the frame, so the layout gives both the same rectangle.
void PaneView::addCover(QWidget *cover)
{
    m_outer->addWidget(cover, 0, 0);
}

void PaneView::addListingCover(QWidget *cover)
{
    // The cast holds because makeListing() gives m_listing a QGridLayout.
    static_cast<QGridLayout *>(m_listing->layout())->addWidget(cover, 0, 0);
}

// --- refreshing from the source ---

void PaneView::refreshListing()
{
    // The side may alter the rows for display. The status counts and the empty check use the
    // source's own list instead.
    m_items->setItems(m_side->shownItems(m_source->listItems()));
    // The rows were just replaced, so the selection is applied to the new ones.
    refreshSelection();
}

void PaneView::refreshSelection()
{
    m_list->core().setSelectedIds(m_source->selectedIds());
    m_grid->core().setSelectedIds(m_source->selectedIds());
}

void PaneView::refreshHistory()
{
    m_toolbar->setHistory(!m_source->pathHistory().isEmpty(),
                          !m_source->forwardHistory().isEmpty());
    refreshPathBar();
}

void PaneView::refreshViewMode()
{
    const bool grid = m_source->viewMode() == FileViewMode::grid;
    m_toolbar->setViewMode(m_source->viewMode());
    // Read before the switch, because hiding the view that has the focus lets Qt move it
    // elsewhere.
    QWidget *focused = QApplication::focusWidget();
    // True only if one of the two views itself has the focus; a mode change made while another
    // widget has it must not take the keys away.
    const bool keysHere = focused && (focused == m_list || focused == m_grid);
    m_views->setCurrentWidget(grid ? static_cast<QWidget *>(m_grid) : m_list);
    if (keysHere)
        keyboardTarget()->setFocus(Qt::OtherFocusReason);
}

void PaneView::refreshPathBar()
{
    const QList<PaneSource::Crumb> crumbs = m_source->crumbs();
    QList<CrumbBar::Crumb> shown;
    for (const PaneSource::Crumb &crumb : crumbs)
        shown.append({m_side->shownText(crumb.text), crumb.isLast});
    // The handler keeps its own copy of the crumbs, so an index always refers to the list the bar
    // was built from, even if the source has moved on. With three crumbs, 0 to 2 navigate and -1
    // or 3 does nothing. The path comes from the source's crumb, not from the text the side may
    // have changed.
    m_crumbs->setCrumbs(shown, [this, crumbs](int index) {
        if (index >= 0 && index < crumbs.size())
            m_source->navigate(crumbs[index].path);
    });
    m_side->refreshPathBar();
}

void PaneView::refreshStatus()
{
    m_status->setCounts(m_source->listItems().size(), m_source->selectedIds().size());
}

void PaneView::refreshTransferControl()
{
    // This pane stops the batches it sends; the other pane stops the others.
    m_toolbar->setTransferState(m_transferring, m_direction == m_side->look().sends);
    m_dropTarget->setTransferring(m_transferring);
}

void PaneView::refreshContent()
{
    // A page of the side's (a folder that cannot be read, "Loading…", an
    // error) goes before the listing; a reload of a folder shown before
    // keeps showing it.
    QWidget *page = m_side->refreshStatePage();
    if (!page)
        page = m_source->listItems().isEmpty() ? m_empty : m_listing;
    // The keys stay with the pane while what it shows changes (a folder
    // opened with Return shows "Loading…", then its listing).
    QWidget *focused = QApplication::focusWidget();
    // The pane itself counts, as it holds the keys while no view shows. isAncestorOf() covers the
    // views and whatever sits on the side's pages, but not the toolbar or path bar, whose focus is
    // left alone.
    const bool keysHere = focused && (focused == this || m_content->isAncestorOf(focused));
    // From here on keyboardTarget() answers for the new page, so the focus is set after this step.
    m_content->setCurrentWidget(page);
    if (keysHere)
        keyboardTarget()->setFocus(Qt::OtherFocusReason);
}

// Works from what is on screen, not from the source's state. The listing is split into list or
// grid by the inner stack; a page missing from m_pages counts as empty.
PaneView::Content PaneView::content() const
{
    QWidget *page = m_content->currentWidget();
    if (page == m_listing)
        return m_views->currentWidget() == m_grid ? Content::grid : Content::list;
    return m_pages.value(page, Content::empty);
}

// --- set by the window ---

void PaneView::setCopyLabel(const QString &label)
{
    m_toolbar->setCopyLabel(label);
}

void PaneView::setCanCopy(bool canCopy)
{
    m_toolbar->setCanCopy(canCopy);
}

void PaneView::setTransferState(bool transferring,
                                DirectTransferService::TransferDirection direction)
{
    // Kept as well as passed on, because the new folder, rename and delete requests check it
    // later.
    m_transferring = transferring;
    m_direction = direction;
    refreshTransferControl();
}

void PaneView::setPaneFocused(bool focused)
{
    m_frame->setFocused(focused);
}

bool PaneView::isPaneFocused() const
{
    return m_frame->isFocused();
}

bool PaneView::isDropTargeted() const
{
    return m_frame->isDropTargeted();
}

QString PaneView::statusText() const
{
    return m_status->text();
}

QString PaneView::transferControlText() const
{
    return m_toolbar->transferControlText();
}

bool PaneView::isTransferControlEnabled() const
{
    return m_toolbar->isTransferControlEnabled();
}

// --- the user's input ---

QWidget *PaneView::keyboardTarget()
{
    // A view behind another page is still current in m_views, but it is hidden and could not take
    // keys, so the outer stack is checked first.
    if (m_content->currentWidget() == m_listing)
        return m_views->currentWidget();
    return this;
}

void PaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again each time the pane is hidden and shown. The flag is set before the
    // call, so a show event raised during firstShown() does not repeat it.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_side->firstShown();
    }
}

void PaneView::keyPressEvent(QKeyEvent *event)
{
    // Qt passes a key press up from a child that ignored it, so this also serves keys pressed in
    // the pane's children. Rename and new folder go through the request methods to keep their
    // transfer check.
    const bool handled = PaneKeys::handle(
        *event, {.back = [this] { m_source->goBack(); },
                 .forward = [this] { m_source->goForward(); },
                 .up = [this] { m_source->goUp(); },
                 .rename = [this] { requestRename(); },
                 .refresh = [this] { m_source->refresh(); },
                 .newFolder = [this] { requestNewFolder(); },
                 .listView = [this] { m_source->setViewMode(FileViewMode::list); },
                 .gridView = [this] { m_source->setViewMode(FileViewMode::grid); }});
    if (!handled)
        QWidget::keyPressEvent(event);
}

void PaneView::mousePressEvent(QMouseEvent *event)
{
    // Only presses that no control took arrive here.
    keyboardTarget()->setFocus(Qt::MouseFocusReason);
    Q_EMIT focusRequested();
    QWidget::mousePressEvent(event);
}

void PaneView::showLocationsMenu()
{
    // popup() returns at once, so the menu must outlive this function; it deletes itself when
    // closed.
    auto menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const PaneSource::Location &location : m_source->locations()) {
        // An entry without a title stands for a separator.
        if (location.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // Volume names come from outside: "&" must not become a shortcut.
        QString title = location.title;
        // Qt shows "&&" as a single "&": "R&D" becomes "R&&D" and reads "R&D" in the menu.
        title.replace(u'&', QStringLiteral("&&"));
        QAction *action = menu->addAction(title);
        if (location.choosesFolder) {
            connect(action, &QAction::triggered, m_source, &PaneSource::chooseFolder);
        } else {
            // A copy for the handler, which runs after the loop's reference is gone.
            const QString path = location.path;
            connect(action, &QAction::triggered, this, [this, path] { m_source->navigate(path); });
        }
    }
    // The point (0, height) is the button's lower left corner, so the menu opens right below it.
    menu->popup(m_locations->mapToGlobal(QPoint(0, m_locations->height())));
}

void PaneView::requestNewFolder()
{
    if (m_transferring)
        return;
    // open() does not block: the name arrives later through confirmed, and the sheet deletes
    // itself on closing.
    auto sheet = new NameSheet(NameSheet::Kind::newFolder, QStringLiteral("New Folder"), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &NameSheet::confirmed, m_source, &PaneSource::createFolder);
    sheet->open();
}

void PaneView::requestRename()
{
    // An empty suggestion means there is nothing to rename, so no sheet opens.
    const QString name = m_source->renameSuggestion();
    if (m_transferring || name.isEmpty())
        return;
    auto sheet = new NameSheet(NameSheet::Kind::rename, name, this);
    // The selection holds only ids, so the listing is searched for the item to tell the sheet
    // whether it is a folder.
    const QSet<QString> &selected = m_source->selectedIds();
    for (const FileListItem &item : m_source->listItems()) {
        if (selected.contains(item.id))
            sheet->setRenamesFolder(item.isDirectory);
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &NameSheet::confirmed, m_source, &PaneSource::renameSelectedItem);
    sheet->open();
}

// Only passes the request on. When the source wants a confirmation, its
// deleteConfirmationRequested signal reaches the side's confirmDelete().
void PaneView::requestDelete()
{
    if (m_transferring)
        return;
    m_source->requestDelete();
}
