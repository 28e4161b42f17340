/*
 * Builds the phone pane's widgets and keeps them in step with the model, the window state, the
 * phone link and the transfer service. What the user does goes out as a call on the model or the
 * window, or as a signal for the window to act on. What changes comes back as a signal, and the
 * refresh functions then read the current state again instead of relying on what the signal
 * carried. The selection belongs to the window state, so the list, the grid and the status bar all
 * take it from there. Construction has a fixed order: widgets first, then connections, then one
 * round of refreshes. The first listing is asked for only when the pane is first shown.
 */
#include "panes/phonepaneview.h"

#include "panes/crumbbar.h"
#include "panes/draggablefilelist.h"
#include "panes/filegridview.h"
#include "panes/fileitemmodel.h"
#include "panes/filesheets.h"
#include "panes/panedroptarget.h"
#include "panes/paneframe.h"
#include "panes/panerows.h"
#include "panes/panestatusbar.h"
#include "panes/panetoolbar.h"
#include "panes/phonelink.h"
#include "panes/phonepanemodel.h"
#include "panes/phonepanewidgets.h"
#include "panes/thumbnailcache.h"
#include "window/windowstate.h"
#include "ui/elidedlabel.h"
#include "ui/outsidetext.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace PaneRows;
using namespace PhonePaneWidgets;

// The model and the window are used unchecked, so both must be non-null; the link and the transfer
// service may be missing. The refresh functions use the child widgets without a null check, so
// each must be built before the first refresh runs.
PhonePaneView::PhonePaneView(PhonePaneModel *model, WindowState *window, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_window(window)
{
    // Holds the keys while no list or grid shows (loading, an error, an
    // empty folder).
    setFocusPolicy(Qt::ClickFocus);
    // A grid with a single cell: the frame and the reconnecting cover both go into 0,0, so the
    // cover always gets the size of the whole pane.
    auto outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new PaneFrame(this);
    outer->addWidget(m_frame, 0, 0);

    // The order of the addWidget calls is the order on screen, from top to bottom.
    QVBoxLayout *column = m_frame->column();
    column->addWidget(makeHeader());
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makeToolbar());
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makePathBar());
    column->addWidget(new PaneDivider(m_frame));

    // The item model and the stack must exist before the page makers run: makeListing gives the
    // item model to both views, and every page takes the stack as its parent.
    m_items = new FileItemModel(this);
    m_items->setDragPaneId(QStringLiteral("phone"));
    m_content = new QStackedWidget(m_frame);
    m_loading = makeLoading();
    m_error = makeError();
    m_listing = makeListing();
    m_empty = makeEmptyState();
    // Pages are later chosen by pointer, not by index, so this order matters only for the first
    // one: a stack shows the first page added until refreshContent picks another.
    for (QWidget *page : {m_loading, m_error, m_listing, m_empty})
        m_content->addWidget(page);
    // The only stretch in the column: spare height goes to the content, and the bars keep their
    // own height.
    column->addWidget(m_content, 1);
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makeStatusBar());

    // Over the whole pane, toolbar included.
    outer->addWidget(makeReconnecting(), 0, 0);

    // Rows dragged out of this pane carry the id "phone", while the target is set to take drags
    // from "mac". The drop is passed on as a bare signal, so the receiver has to find out itself
    // what is to be copied.
    m_dropTarget = new PaneDropTarget(this);
    m_dropTarget->setAcceptsSourcePane(QStringLiteral("mac"));
    m_dropTarget->install(m_frame);
    m_dropTarget->setOnDrop([this] { Q_EMIT dropReceived(); });
    connect(m_dropTarget, &PaneDropTarget::isTargetedChanged, m_frame, &PaneFrame::setDropTargeted);

    // What the user does in the views.
    connect(m_list, &DraggableFileList::selectionEdited, this,
            [this](const QSet<QString> &ids) { m_window->setPhoneSelectedPaths(ids); });
    // Both views write to the same set in the window. Its change signal then runs
    // refreshSelection, which sets both views, so a selection made in the list is still there
    // after a switch to the grid.
    connect(m_grid, &FileGridView::selectionEdited, this,
            [this](const QSet<QString> &ids) { m_window->setPhoneSelectedPaths(ids); });
    // Files stay on the phone: only folders open.
    const auto open = [this](const FileListItem &item) { m_model->openFolder(item); };
    connect(m_list, &DraggableFileList::itemDoubleClicked, this, open);
    connect(m_grid, &FileGridView::itemDoubleClicked, this, open);
    connect(m_list, &DraggableFileList::itemActivated, this, open);
    connect(m_grid, &FileGridView::itemActivated, this, open);

    // What the model, the connection and the window change.
    connect(m_model, &PhonePaneModel::filesChanged, this, [this] {
        // The rows go in before the page is chosen, so the listing page never comes up with the
        // previous folder's rows.
        refreshListing();
        refreshContent();
        refreshStatus();
    });
    connect(m_model, &PhonePaneModel::isLoadingChanged, this, &PhonePaneView::refreshContent);
    connect(m_model, &PhonePaneModel::errorMessageChanged, this, &PhonePaneView::refreshContent);
    connect(m_model, &PhonePaneModel::currentPathChanged, this, &PhonePaneView::refreshPathBar);
    connect(m_model, &PhonePaneModel::historyChanged, this, &PhonePaneView::refreshHistory);
    connect(m_model, &PhonePaneModel::viewModeChanged, this, [this] {
        refreshViewMode();
        refreshContent();
    });
    connect(m_model, &PhonePaneModel::isDeletingChanged, this, &PhonePaneView::refreshDeleting);
    connect(m_model, &PhonePaneModel::deleteConfirmationRequested, this,
            &PhonePaneView::confirmDelete);
    // Without a link the pane still works as a view: the header says "Not connected" and the cover
    // stays away. A device change also refreshes the cover, because its text holds the alias and
    // it shows only while there is a device.
    if (PhoneLink *link = m_model->link()) {
        connect(link, &PhoneLink::deviceChanged, this, [this] {
            refreshHeader();
            refreshReconnecting();
        });
        connect(link, &PhoneLink::isReconnectingChanged, this, &PhonePaneView::refreshReconnecting);
    }
    // Runs for every change of the selection, also one the window made itself. The deleting text
    // is refreshed too because it counts the selected items.
    connect(m_window, &WindowState::phoneSelectedPathsChanged, this, [this] {
        refreshSelection();
        refreshStatus();
        refreshDeleting();
        Q_EMIT focusRequested();
    });
    // A lookup for an image not yet cached returns none. The new version number tells the grid
    // that the cache has changed; the list has no thumbnail lookup and needs no such call.
    connect(m_model->thumbnails(), &ThumbnailCache::versionChanged, this,
            [this](quint64 version) { m_grid->setThumbnailVersion(version); });
    // Must come before refreshTransferControl below, which shows the two values stored here.
    followTransfers();

    // Signals sent before the connections were made are lost, so each part reads its state once.
    // This is also where the deleting cover gets its first visibility, since makeListing leaves
    // that open.
    refreshHeader();
    refreshListing();
    refreshHistory();
    refreshViewMode();
    refreshPathBar();
    refreshTransferControl();
    refreshContent();
    refreshStatus();
    refreshDeleting();
    refreshReconnecting();
    refreshConflict();
}

PhonePaneView::~PhonePaneView() = default;

void PhonePaneView::showEvent(QShowEvent *event)
{
    // Qt sends a show event each time the pane comes back on screen; the flag keeps the listing to
    // the first one. It is set before loadFiles, so a show event arriving during that call can't
    // start a second request.
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_model->loadFiles();
        // A question that was waiting before the pane was on screen.
        refreshConflict();
    }
}

// Keeps the toolbar and the drop target up to date with the running batch. With no service there
// is nothing to follow, and the transfer fields keep the values they have.
void PhonePaneView::followTransfers()
{
    DirectTransferService *transfers = m_model->transfers();
    if (!transfers)
        return;
    // The raw pointer is fine to capture: the lambda runs only on signals of this same object.
    // Both values are read on either signal, so when the flag and the direction change one after
    // the other, the second signal corrects what the first one showed.
    const auto follow = [this, transfers] {
        setTransferState(transfers->isTransferring(), transfers->direction());
    };
    connect(transfers, &DirectTransferService::isTransferringChanged, this, follow);
    connect(transfers, &DirectTransferService::directionChanged, this, follow);
    connect(transfers, &DirectTransferService::conflictFileNameChanged, this,
            &PhonePaneView::refreshConflict);
    // A batch may already be running when the pane is built, and no signal will report it. The
    // values are only stored here.
    m_transferring = transfers->isTransferring();
    m_direction = transfers->direction();
}

QWidget *PhonePaneView::makeHeader()
{
    auto row = new PaneRow(PaneRow::Fill::none, m_frame);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    m_headerSymbol =
        symbolLabel(QStringLiteral("iphone"), 15, Style::secondaryText(palette()), row);
    layout->addWidget(m_headerSymbol);
    m_headerName = new ElidedLabel(row);
    m_headerName->setFont(Style::font(15, QFont::DemiBold));
    m_headerName->setElideMode(Qt::ElideRight);
    // The name takes the spare width, which pushes the model text to the right edge.
    layout->addWidget(m_headerName, 1);
    m_headerModel = new ElidedLabel(row);
    m_headerModel->setFont(Style::font(13));
    m_headerModel->setColor(Style::tertiaryText(palette()));
    m_headerModel->setElideMode(Qt::ElideRight);
    m_headerModel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_headerModel);
    return row;
}

QWidget *PhonePaneView::makeToolbar()
{
    m_toolbar = new PaneToolbar({QStringLiteral("Delete"), QStringLiteral("arrow.right")}, m_frame);
    // Actions that need no question go straight to the model. New folder, rename and delete go
    // through the view first, and copy is only passed on as a signal.
    connect(m_toolbar, &PaneToolbar::backRequested, m_model, &PhonePaneModel::goBack);
    connect(m_toolbar, &PaneToolbar::forwardRequested, m_model, &PhonePaneModel::goForward);
    connect(m_toolbar, &PaneToolbar::newFolderRequested, this, &PhonePaneView::requestNewFolder);
    connect(m_toolbar, &PaneToolbar::renameRequested, this, &PhonePaneView::requestRename);
    connect(m_toolbar, &PaneToolbar::deleteRequested, this, &PhonePaneView::requestDelete);
    connect(m_toolbar, &PaneToolbar::viewModeRequested, m_model, &PhonePaneModel::setViewMode);
    connect(m_toolbar, &PaneToolbar::copyRequested, this, &PhonePaneView::copyRequested);
    connect(m_toolbar, &PaneToolbar::cancelRequested, m_model, &PhonePaneModel::cancelTransfer);
    return m_toolbar;
}

QWidget *PhonePaneView::makePathBar()
{
    auto row = new PaneRow(PaneRow::Fill::base, m_frame);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(4);
    // The root button with its separator and the "Device" label are alternatives: all are built
    // here, and refreshPathBar shows one or the other.
    m_rootButton = iconToolButton(QStringLiteral("iphone"), 13, palette().color(QPalette::Link),
                                  QStringLiteral("Internal Storage"), row);
    // The root is looked up at the click, not stored, because it depends on the folder shown at
    // that moment.
    connect(m_rootButton, &QToolButton::clicked, this,
            [this] { m_model->navigate(m_model->pathBar().rootPath); });
    layout->addWidget(m_rootButton);
    m_rootSeparator = textLabel(QStringLiteral("›"), 12, Style::tertiaryText(palette()), row);
    layout->addWidget(m_rootSeparator);
    m_deviceLabel = textLabel(QStringLiteral("Device"), 13, palette().color(QPalette::WindowText),
                              row, QFont::Medium);
    layout->addWidget(m_deviceLabel);
    m_crumbs = new CrumbBar(row);
    // The crumbs take the spare width, so the storage and refresh buttons stay at the right edge.
    layout->addWidget(m_crumbs, 1);
    m_storageRoots =
        iconToolButton(QStringLiteral("folder.badge.gearshape"), 14,
                       Style::secondaryText(palette()), QStringLiteral("Storage Locations"), row);
    m_storageRoots->setFixedWidth(24);
    connect(m_storageRoots, &QToolButton::clicked, this, &PhonePaneView::showStorageRootsMenu);
    layout->addWidget(m_storageRoots);
    auto refresh = iconToolButton(QStringLiteral("arrow.clockwise"), 14,
                                  Style::secondaryText(palette()), QStringLiteral("Refresh"), row);
    connect(refresh, &QToolButton::clicked, m_model, &PhonePaneModel::loadFiles);
    layout->addWidget(refresh);
    return row;
}

QWidget *PhonePaneView::makeLoading()
{
    auto box = new QWidget(m_content);
    auto layout = new QVBoxLayout(box);
    // Equal stretches above and below keep the spinner and its text in the vertical middle; the
    // error and empty pages do the same.
    layout->addStretch(1);
    layout->addWidget(new BusySpinner(22, box), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(
        textLabel(QStringLiteral("Loading…"), 12, Style::secondaryText(palette()), box), 0,
        Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget *PhonePaneView::makeError()
{
    auto box = new QWidget(m_content);
    auto layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle"), 24, Style::warning(), box), 0,
        Qt::AlignHCenter);
    // The phone's or the network's words: plain text, wrapped.
    m_errorText = makePlainLabel(QString(), box);
    m_errorText->setFont(Style::font(11));
    m_errorText->setAlignment(Qt::AlignHCenter);
    m_errorText->setWordWrap(true);
    // Works on a copy of the label's own palette, so only the text colour changes.
    QPalette p = m_errorText->palette();
    p.setColor(QPalette::WindowText, Style::secondaryText(palette()));
    m_errorText->setPalette(p);
    layout->addWidget(m_errorText);
    auto retry = new QPushButton(QStringLiteral("Retry"), box);
    retry->setFont(Style::font(12));
    // Inside a dialog a push button is auto-default, and Return could then press it; this rules
    // that out.
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, m_model, &PhonePaneModel::loadFiles);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget *PhonePaneView::makeEmptyState()
{
    auto box = new QWidget(m_content);
    auto layout = new QVBoxLayout(box);
    layout->addStretch(1);
    const QColor secondary = Style::secondaryText(palette());
    layout->addWidget(symbolLabel(QStringLiteral("folder"), 28, secondary, box), 0,
                      Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(textLabel(QStringLiteral("Empty folder"), 13, secondary, box), 0,
                      Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget *PhonePaneView::makeListing()
{
    auto page = new QWidget(m_content);
    auto layout = new QGridLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // An inner stack for list and grid. Both use one item model, so a switch between them needs no
    // refill, and the outer stack sees a single listing page.
    m_views = new QStackedWidget(page);
    m_list = new DraggableFileList(m_views);
    m_list->setFileModel(m_items);
    m_grid = new FileGridView(m_views);
    m_grid->setFileModel(m_items);
    m_grid->setThumbnailLookup(
        [this](const FileListItem &item) { return m_model->thumbnail(item); });
    m_list->setAccessibleName(QStringLiteral("Phone Files"));
    m_grid->setAccessibleName(QStringLiteral("Phone Files"));
    m_views->addWidget(m_list);
    m_views->addWidget(m_grid);
    layout->addWidget(m_views, 0, 0);

    // Shares the grid cell with the views and is added after them, so it lies on top. It covers
    // the listing only; the toolbar and the status bar stay uncovered.
    m_deleting = new Veil(0.6, false, page);
    auto cover = new QVBoxLayout(m_deleting);
    auto card = new MessageCard(m_deleting);
    auto inside = new QVBoxLayout(card);
    inside->setContentsMargins(24, 16, 24, 16);
    inside->setSpacing(10);
    inside->addWidget(new BusySpinner(22, card), 0, Qt::AlignHCenter);
    m_deletingText = textLabel(QString(), 13, Style::secondaryText(palette()), card);
    inside->addWidget(m_deletingText, 0, Qt::AlignHCenter);
    cover->addStretch(1);
    cover->addWidget(card, 0, Qt::AlignHCenter);
    cover->addStretch(1);
    layout->addWidget(m_deleting, 0, 0);
    return page;
}

QWidget *PhonePaneView::makeStatusBar()
{
    m_status = new PaneStatusBar(QString(), m_frame);
    return m_status;
}

QWidget *PhonePaneView::makeReconnecting()
{
    // The parent is the pane, not the frame, so the cover can lie over everything in the frame.
    m_reconnecting = new Veil(0.82, true, this);
    auto layout = new QVBoxLayout(m_reconnecting);
    layout->setContentsMargins(24, 24, 24, 24);
    auto card = new MessageCard(m_reconnecting);
    auto inside = new QVBoxLayout(card);
    inside->setContentsMargins(28, 20, 28, 20);
    inside->setSpacing(12);
    inside->addWidget(new BusySpinner(22, card), 0, Qt::AlignHCenter);
    // The alias is the phone's own name: plain text, shortened when long.
    m_reconnectingText = new ElidedLabel(card);
    m_reconnectingText->setFont(Style::font(13, QFont::Medium));
    m_reconnectingText->setElideMode(Qt::ElideMiddle);
    m_reconnectingText->setAlignment(Qt::AlignCenter);
    inside->addWidget(m_reconnectingText);
    auto detail =
        textLabel(QStringLiteral("Connection temporarily interrupted.\nTrying to restore…"), 11,
                  Style::secondaryText(palette()), card);
    detail->setAlignment(Qt::AlignCenter);
    inside->addWidget(detail, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Opacity for a child widget needs a graphics effect, since a window's own opacity works only
    // for top-level windows. The fade animates the effect's "opacity" property.
    m_reconnectingOpacity = new QGraphicsOpacityEffect(m_reconnecting);
    m_reconnectingOpacity->setOpacity(0.0);
    m_reconnecting->setGraphicsEffect(m_reconnectingOpacity);
    m_reconnectingFade = new QPropertyAnimation(m_reconnectingOpacity, "opacity", this);
    m_reconnectingFade->setDuration(200);
    m_reconnectingFade->setEasingCurve(QEasingCurve::InOutQuad);
    // Sent at the end of a fade in as well as a fade out, so the flag decides. After a fade out
    // the cover must really be hidden: at opacity 0 it would still lie over the pane and take the
    // mouse clicks.
    connect(m_reconnectingFade, &QPropertyAnimation::finished, this, [this] {
        if (!m_reconnectingShown)
            m_reconnecting->hide();
    });
    m_reconnecting->hide();
    return m_reconnecting;
}

// --- refreshing from the state ---

void PhonePaneView::refreshHeader()
{
    const PhoneLink *link = m_model->link();
    // The conditional makes a temporary optional, which the const reference keeps alive to the end
    // of the function. No link and a link without a device both end up as an empty optional.
    const auto &device = link ? link->device() : std::optional<PhoneLink::Device>();
    if (device) {
        m_headerName->setText(OutsideText::shown(device->alias));
        m_headerName->setColor(Style::successText(palette()));
        m_headerModel->setText(OutsideText::shown(device->deviceModel));
    } else {
        m_headerName->setText(QStringLiteral("Not connected"));
        m_headerName->setColor(Style::destructiveText(palette()));
        m_headerModel->setText(QString());
    }
    // Hidden without a device, which also makes headerText leave out the " · " part.
    m_headerModel->setVisible(device.has_value());
}

void PhonePaneView::refreshListing()
{
    // Only the names that need it are changed: the rows of a large folder
    // stay shared with the model's.
    QList<FileListItem> items = m_model->listItems();
    // Reading through at() leaves the shared list alone, while items[i] copies it on the first
    // write. A folder whose names all show as they are is therefore never copied. Only the name is
    // altered; the other fields stay as the model gave them.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!OutsideText::isShownAsIs(items.at(i).name))
            items[i].name = OutsideText::shown(items.at(i).name);
    }
    m_items->setItems(items);
    // The rows were just replaced, so the selection is set on them again.
    refreshSelection();
}

void PhonePaneView::refreshSelection()
{
    // The hidden view is set as well, so it is already right when the view mode changes.
    m_list->setSelectedIds(m_window->phoneSelectedPaths());
    m_grid->setSelectedIds(m_window->phoneSelectedPaths());
}

void PhonePaneView::refreshHistory()
{
    m_toolbar->setHistory(!m_model->pathHistory().isEmpty(), !m_model->forwardHistory().isEmpty());
}

void PhonePaneView::refreshViewMode()
{
    const bool grid = m_model->viewMode() == FileViewMode::grid;
    m_toolbar->setViewMode(m_model->viewMode());
    // Read before the switch, because hiding the view that has the focus makes Qt move it
    // elsewhere. When the keys are in some other widget, the focus is left alone.
    QWidget *focused = QApplication::focusWidget();
    const bool keysHere = focused && (focused == m_list || focused == m_grid);
    // The cast gives both branches one type; pointers to two different widget classes have no
    // common type in a conditional.
    m_views->setCurrentWidget(grid ? static_cast<QWidget *>(m_grid) : m_list);
    if (keysHere)
        keyboardTarget()->setFocus(Qt::OtherFocusReason);
}

void PhonePaneView::refreshPathBar()
{
    // One snapshot serves the whole function, so the visible parts, the tooltip and the crumbs
    // belong to the same folder.
    const PhonePaths::PathBar bar = m_model->pathBar();
    m_deviceLabel->setVisible(bar.atRoot);
    m_rootButton->setVisible(!bar.atRoot);
    m_rootSeparator->setVisible(!bar.atRoot);
    // A tooltip is shown as rich text when it looks like markup: the phone's
    // path goes in as plain text.
    m_rootButton->setToolTip(
        Qt::convertFromPlainText(OutsideText::shown(bar.rootPath), Qt::WhiteSpaceNormal));
    QList<CrumbBar::Crumb> shown;
    // The text is prepared for display, but a click navigates by the crumb's unaltered path.
    for (const PhonePaths::Crumb &crumb : bar.crumbs)
        shown.append({OutsideText::shown(crumb.text), crumb.isLast});
    // The callback holds its own copy of the crumbs, so an index always refers to the bar it was
    // shown with. With three crumbs, 0 to 2 navigate and any other index does nothing.
    m_crumbs->setCrumbs(shown, [this, crumbs = bar.crumbs](int index) {
        if (index >= 0 && index < crumbs.size())
            m_model->navigate(crumbs[index].path);
    });
}

void PhonePaneView::refreshStatus()
{
    // The total comes from the model and the selected count from the window, so a change of either
    // has to call this.
    m_status->setCounts(m_model->files().size(), m_window->phoneSelectedPaths().size());
}

void PhonePaneView::refreshTransferControl()
{
    // This pane stops the downloads it sends; an upload is stopped from the computer's pane.
    m_toolbar->setTransferState(m_transferring,
                                m_direction == DirectTransferService::TransferDirection::toComputer);
    // The drop target is told about a transfer in either direction, unlike the toolbar, which also
    // gets whether it is a download.
    m_dropTarget->setTransferring(m_transferring);
}

void PhonePaneView::refreshContent()
{
    // An error hides the listing kept behind it; a reload of a folder shown
    // before keeps showing it; "Loading…" only while there is nothing yet.
    QWidget *page = m_empty;
    // The order decides. Loading with no files shows "Loading…" even if an error is still set.
    // Loading with 40 files falls through to the error if there is one, else to the listing. Not
    // loading, with no error and no files, leaves the empty page.
    if (m_model->isLoading() && m_model->files().isEmpty())
        page = m_loading;
    else if (m_model->errorMessage())
        page = m_error;
    else if (!m_model->files().isEmpty())
        page = m_listing;
    // Set whichever page is chosen, so the text is emptied as soon as the model has no error.
    m_errorText->setText(OutsideText::shown(m_model->errorMessage().value_or(QString())));
    // The keys stay with the pane while what it shows changes (a folder
    // opened with Return shows "Loading…", then its listing).
    QWidget *focused = QApplication::focusWidget();
    // The pane itself counts because it holds the keys while no list or grid shows, and
    // isAncestorOf alone would not cover it. This has to be read before the page changes, since
    // hiding the old page can move the focus.
    const bool keysHere = focused && (focused == this || m_content->isAncestorOf(focused));
    m_content->setCurrentWidget(page);
    if (keysHere)
        keyboardTarget()->setFocus(Qt::OtherFocusReason);
}

void PhonePaneView::refreshDeleting()
{
    // Visibility follows the model's delete run, while the number in the text is that of the items
    // selected now. That is why both signals lead here.
    m_deleting->setVisible(m_model->isDeleting());
    m_deletingText->setText(deletingLabel(int(m_window->phoneSelectedPaths().size())));
}

void PhonePaneView::refreshReconnecting()
{
    const PhoneLink *link = m_model->link();
    // The cover needs a known device as well as a running reconnect; losing the device takes it
    // away even if the link still reports reconnecting.
    const bool shown = link && link->isReconnecting() && link->device();
    const QString alias = link && link->device() ? OutsideText::shown(link->device()->alias)
                                                 : QStringLiteral("phone");
    // Set before the early return below, so a changed alias appears while the cover is already up.
    m_reconnectingText->setText(QStringLiteral("Reconnecting to ") + alias + QStringLiteral("…"));
    // Called for device changes too; without this check such a call would start the fade again.
    if (shown == m_reconnectingShown)
        return;
    m_reconnectingShown = shown;
    // A fade still running would overwrite the opacity set below.
    m_reconnectingFade->stop();
    if (shown) {
        // Shown before the fade in so there is something to see; for a fade out it stays up until
        // the animation has finished.
        m_reconnecting->show();
        m_reconnecting->raise();
    }
    // The cover comes and goes in a fifth of a second; off screen at once.
    if (!isVisible()) {
        // Nobody sees the pane now, so the end state is set directly and no animation is left to
        // hide the cover later.
        m_reconnectingOpacity->setOpacity(shown ? 1.0 : 0.0);
        m_reconnecting->setVisible(shown);
        return;
    }
    // Starts from the opacity reached so far: if the phone returns while the cover is at 0.4, it
    // fades from 0.4 to 0 without a jump.
    m_reconnectingFade->setStartValue(m_reconnectingOpacity->opacity());
    m_reconnectingFade->setEndValue(shown ? 1.0 : 0.0);
    m_reconnectingFade->start();
}

// --- state for tests and the gallery ---

PhonePaneView::Content PhonePaneView::content() const
{
    // Answers from the page really on screen, not from the model. The inner stack matters only on
    // the listing page, where it tells grid from list.
    QWidget *page = m_content->currentWidget();
    if (page == m_loading)
        return Content::loading;
    if (page == m_error)
        return Content::error;
    if (page == m_listing)
        return m_views->currentWidget() == m_grid ? Content::grid : Content::list;
    return Content::empty;
}

bool PhonePaneView::isDropTargeted() const
{
    return m_frame->isDropTargeted();
}

bool PhonePaneView::isReconnectingShown() const
{
    // The wanted state, not the visible one: it turns false when the fade out begins, while the
    // cover can still be seen.
    return m_reconnectingShown;
}

QString PhonePaneView::reconnectingText() const
{
    return m_reconnectingText->text();
}

bool PhonePaneView::isDeletingShown() const
{
    // Asks for isHidden because isVisible is also false whenever the pane or another parent is off
    // screen, or another page is in front.
    return !m_deleting->isHidden();
}

QString PhonePaneView::deletingText() const
{
    return m_deletingText->text();
}

QString PhonePaneView::headerText() const
{
    QString text = m_headerName->text();
    // Tests the label's own hidden flag, so the answer is the same for a pane that is not on
    // screen.
    if (!m_headerModel->isHidden())
        text += QStringLiteral(" · ") + m_headerModel->text();
    return text;
}

QString PhonePaneView::errorText() const
{
    return m_errorText->text();
}

QString PhonePaneView::statusText() const
{
    return m_status->text();
}

QString PhonePaneView::transferControlText() const
{
    return m_toolbar->transferControlText();
}

bool PhonePaneView::isTransferControlEnabled() const
{
    return m_toolbar->isTransferControlEnabled();
}

QStringList PhonePaneView::pathBarTexts() const
{
    // At the root the only text is that of the "Device" label. Elsewhere the root comes first in
    // brackets: root "/a" with crumbs "b" and "c" gives "[/a]", "b", "c".
    const PhonePaths::PathBar bar = m_model->pathBar();
    if (bar.atRoot)
        return {m_deviceLabel->text()};
    QStringList texts{QStringLiteral("[") + bar.rootPath + u']'};
    for (const PhonePaths::Crumb &crumb : bar.crumbs)
        texts.append(OutsideText::shown(crumb.text));
    return texts;
}

// --- set by the window ---

void PhonePaneView::setCopyLabel(const QString &label)
{
    m_toolbar->setCopyLabel(label);
}

void PhonePaneView::setCanCopy(bool canCopy)
{
    m_toolbar->setCanCopy(canCopy);
}

void PhonePaneView::setTransferState(bool transferring,
                                     DirectTransferService::TransferDirection direction)
{
    // Both fields are stored before the single refresh, so the toolbar never gets a new flag with
    // an old direction.
    m_transferring = transferring;
    m_direction = direction;
    refreshTransferControl();
}

void PhonePaneView::setPaneFocused(bool focused)
{
    // Marks the frame only; it does not move the keyboard focus.
    m_frame->setFocused(focused);
}

bool PhonePaneView::isPaneFocused() const
{
    return m_frame->isFocused();
}
