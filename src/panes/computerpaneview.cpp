/*
 * Shows the computer's folder in a framed pane and turns clicks, keys and menu choices into calls
 * on ComputerPaneModel and WindowState. The constructor builds the widgets, wires the signals and
 * then runs the refresh methods once; after that, change signals from the model and the window
 * rerun just the refreshes they affect. The selection lives in WindowState, so the list, the grid
 * and the status bar all read it from there. File operations pass through request methods that do
 * nothing while a transfer runs. Transfers are left to the owner, which is told of them by
 * signals.
 */
#include "panes/computerpaneview.h"

#include "panes/crumbbar.h"
#include "panes/draggablefilelist.h"
#include "panes/filegridview.h"
#include "panes/fileitemmodel.h"
#include "panes/filesheets.h"
#include "panes/folderaccessbanner.h"
#include "panes/computerpanemodel.h"
#include "panes/panedroptarget.h"
#include "panes/panekeys.h"
#include "panes/paneframe.h"
#include "panes/panerows.h"
#include "panes/panestatusbar.h"
#include "panes/panetoolbar.h"
#include "panes/thumbnailcache.h"
#include "window/windowstate.h"
#include "platform/hostinfo.h"
#include "ui/elidedlabel.h"
#include "ui/seams.h"
#include "ui/style.h"
#include "ui/symbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using namespace PaneRows;

// A flat button with a link-coloured text (the header's "Open in File Manager").
QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Style::font(13));
    button->setAutoDefault(false);
    // The palette is changed as a copy and set back, so only this button gets the link colour.
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, Style::linkText(p));
    button->setPalette(p);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px 4px; }"));
    return button;
}

// The icon is drawn once, here, with the parent's text colour and pixel ratio, so the parent must
// already have the palette it is to be shown with. The tip doubles as the accessible name because
// the button has no text.
QToolButton *iconToolButton(const QString &symbol, const QString &tip, QWidget *parent)
{
    auto button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon(Symbols::pixmap(symbol, 14, Style::secondaryText(parent->palette()),
                                          parent->devicePixelRatioF())));
    button->setIconSize(QSize(14, 14));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

// Both `model` and `window` are dereferenced here and in later callbacks, so neither may be null
// and both must outlive the pane's use.
ComputerPaneView::ComputerPaneView(ComputerPaneModel *model, WindowState *window, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_window(window)
{
    // Holds the keys while no list or grid shows (an empty folder, a banner).
    setFocusPolicy(Qt::ClickFocus);
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_frame = new PaneFrame(this);
    outer->addWidget(m_frame);

    // m_frame has to exist by now, as each make method parents its row to it. Those methods also
    // fill in m_toolbar, m_crumbs and m_status, which the refresh calls at the end use without a
    // check.
    QVBoxLayout *column = m_frame->column();
    column->addWidget(makeHeader());
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makeToolbar());
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makePathBar());
    column->addWidget(new PaneDivider(m_frame));

    // One item model feeds both the list and the grid, so a single setItems() call updates the two
    // and they cannot show different folders.
    m_items = new FileItemModel(this);
    // The same text that PaneDrag::computerPane() returns; the "phone" given to the drop target
    // below matches PaneDrag::phonePane() likewise. A change to one spelling needs the other
    // changed too.
    m_items->setDragPaneId(QStringLiteral("mac"));
    m_content = new QStackedWidget(m_frame);
    m_list = new DraggableFileList(m_content);
    m_list->setFileModel(m_items);
    m_grid = new FileGridView(m_content);
    m_grid->setFileModel(m_items);
    m_grid->setThumbnailLookup(
        [this](const FileListItem &item) { return m_model->thumbnail(item); });
    m_list->setAccessibleName(QStringLiteral("Computer Files"));
    m_grid->setAccessibleName(QStringLiteral("Computer Files"));
    // The pages are parented to m_content, so the stack must be made before makeEmptyState() runs.
    m_empty = makeEmptyState();
    m_banner = new FolderAccessBanner(m_content);
    m_content->addWidget(m_list);
    m_content->addWidget(m_grid);
    m_content->addWidget(m_empty);
    m_content->addWidget(m_banner);
    // Only the content has a stretch factor, so it takes the spare height while the bars keep
    // theirs.
    column->addWidget(m_content, 1);
    column->addWidget(new PaneDivider(m_frame));
    column->addWidget(makeStatusBar());

    m_dropTarget = new PaneDropTarget(this);
    m_dropTarget->setAcceptsSourcePane(QStringLiteral("phone"));
    m_dropTarget->install(m_frame);
    // The drop carries no file list to this pane; the signal only tells the owner that one
    // happened, and the owner decides what to transfer.
    m_dropTarget->setOnDrop([this] { Q_EMIT dropReceived(); });
    connect(m_dropTarget, &PaneDropTarget::isTargetedChanged, m_frame, &PaneFrame::setDropTargeted);

    // What the user does in the views.
    connect(m_list, &DraggableFileList::selectionEdited, this,
            [this](const QSet<QString> &ids) { m_window->setComputerSelectedPaths(ids); });
    // An edit in either view goes to WindowState first. Its change signal then comes back through
    // refreshSelection(), which gives the same set to both views, so the hidden one is up to date
    // when it is shown.
    connect(m_grid, &FileGridView::selectionEdited, this,
            [this](const QSet<QString> &ids) { m_window->setComputerSelectedPaths(ids); });
    // A double-click or Return enters a folder and leaves a file alone.
    const auto open = [this](const FileListItem &item) { m_model->openFolder(item); };
    connect(m_list, &DraggableFileList::itemDoubleClicked, this, open);
    connect(m_grid, &FileGridView::itemDoubleClicked, this, open);
    connect(m_list, &DraggableFileList::itemActivated, this, open);
    connect(m_grid, &FileGridView::itemActivated, this, open);
    connect(m_banner, &FolderAccessBanner::retryRequested, m_model, &ComputerPaneModel::loadLocalFiles);
    // The folder cannot be opened: the file manager shows it in its parent,
    // where its permissions can be mended.
    connect(m_banner, &FolderAccessBanner::showInFileManagerRequested, m_model,
            [this] { m_model->revealItem(m_window->destination()); });

    // What the model and the window change.
    connect(m_model, &ComputerPaneModel::localFilesChanged, this, [this] {
        // The new items go in before refreshContent() chooses the page, so a view that comes to
        // the front already holds the new folder.
        refreshListing();
        refreshContent();
        refreshStatus();
    });
    connect(m_model, &ComputerPaneModel::folderAccessChanged, this, [this] {
        refreshContent();
        refreshStatus();
    });
    connect(m_model, &ComputerPaneModel::historyChanged, this, &ComputerPaneView::refreshHistory);
    connect(m_model, &ComputerPaneModel::viewModeChanged, this, [this] {
        refreshViewMode();
        refreshContent();
    });
    connect(m_model, &ComputerPaneModel::trashConfirmationRequested, this, &ComputerPaneView::confirmTrash);
    // A file operation that failed says so, rather than seem to do nothing.
    connect(m_model, &ComputerPaneModel::operationFailed, this,
            [this](const QString &title, const QString &message) {
                AlertPresenter::shared().present(this->window(), title, message);
            });
    connect(m_window, &WindowState::destinationChanged, this, &ComputerPaneView::refreshPathBar);
    connect(m_window, &WindowState::computerSelectedPathsChanged, this, [this] {
        refreshSelection();
        refreshStatus();
        // Sent for a selection change from any source, not just a click in this pane. The
        // constructor calls refreshSelection() directly, so building the pane does not ask for
        // focus.
        Q_EMIT focusRequested();
    });
    ThumbnailCache &thumbnails = m_model->thumbnails();
    connect(&thumbnails, &ThumbnailCache::versionChanged, this,
            [this](quint64 version) { m_grid->setThumbnailVersion(version); });

    // The signals above report later changes only, so the present state is read once here.
    refreshListing();
    refreshHistory();
    refreshViewMode();
    refreshPathBar();
    refreshTransferControl();
    refreshContent();
    refreshStatus();
    refreshSelection();
}

ComputerPaneView::~ComputerPaneView() = default;

QWidget *ComputerPaneView::makeHeader()
{
    auto row = new PaneRow(PaneRow::Fill::none, m_frame);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    layout->addWidget(
        symbolLabel(QStringLiteral("laptopcomputer"), 15, Style::secondaryText(palette()), row));
    auto name = new ElidedLabel(HostInfo::shownComputerName(), row);
    name->setFont(Style::font(15, QFont::DemiBold));
    layout->addWidget(name, 1);
    auto open = linkButton(QStringLiteral("Open in File Manager"), row);
    connect(open, &QPushButton::clicked, m_model, &ComputerPaneModel::openInFileManager);
    layout->addWidget(open);
    return row;
}

// Back, forward and the view mode go straight to the model. New folder, rename and delete go
// through this class's request methods, which check for a running transfer and ask the user first.
// Copy and cancel are passed on as this pane's own signals.
QWidget *ComputerPaneView::makeToolbar()
{
    m_toolbar =
        new PaneToolbar({QStringLiteral("Move to Trash"), QStringLiteral("arrow.left")}, m_frame);
    connect(m_toolbar, &PaneToolbar::backRequested, m_model, &ComputerPaneModel::goBack);
    connect(m_toolbar, &PaneToolbar::forwardRequested, m_model, &ComputerPaneModel::goForward);
    connect(m_toolbar, &PaneToolbar::newFolderRequested, this, &ComputerPaneView::requestNewFolder);
    connect(m_toolbar, &PaneToolbar::renameRequested, this, &ComputerPaneView::requestRename);
    connect(m_toolbar, &PaneToolbar::deleteRequested, this, &ComputerPaneView::requestTrash);
    connect(m_toolbar, &PaneToolbar::viewModeRequested, m_model, &ComputerPaneModel::setViewMode);
    connect(m_toolbar, &PaneToolbar::copyRequested, this, &ComputerPaneView::copyRequested);
    connect(m_toolbar, &PaneToolbar::cancelRequested, this, &ComputerPaneView::cancelRequested);
    return m_toolbar;
}

// Keeps the locations button in m_locations because showLocationsMenu() places its menu by that
// button; the refresh button needs no member, since its click goes directly to the model.
QWidget *ComputerPaneView::makePathBar()
{
    auto row = new PaneRow(PaneRow::Fill::base, m_frame);
    auto layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(4);
    m_crumbs = new CrumbBar(row);
    layout->addWidget(m_crumbs, 1);
    m_locations =
        iconToolButton(QStringLiteral("folder.badge.gearshape"), QStringLiteral("Locations"), row);
    m_locations->setFixedWidth(24);
    connect(m_locations, &QToolButton::clicked, this, &ComputerPaneView::showLocationsMenu);
    layout->addWidget(m_locations);
    auto refresh =
        iconToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), row);
    connect(refresh, &QToolButton::clicked, m_model, &ComputerPaneModel::loadLocalFiles);
    layout->addWidget(refresh);
    return row;
}

// Equal stretches above and below keep the symbol and its text in the middle at any height.
QWidget *ComputerPaneView::makeEmptyState()
{
    auto box = new QWidget(m_content);
    auto layout = new QVBoxLayout(box);
    layout->addStretch(1);
    const QColor secondary = Style::secondaryText(palette());
    layout->addWidget(symbolLabel(QStringLiteral("arrow.down.to.line"), 28, secondary, box), 0,
                      Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(textLabel(QStringLiteral("Downloaded files appear here"), 13, secondary, box),
                      0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget *ComputerPaneView::makeStatusBar()
{
    m_status = new PaneStatusBar(QStringLiteral("Target folder"), m_frame);
    return m_status;
}

// The selection is applied again after the items are replaced, so the marks are matched against
// the new rows.
void ComputerPaneView::refreshListing()
{
    m_items->setItems(m_model->listItems());
    refreshSelection();
}

void ComputerPaneView::refreshSelection()
{
    m_list->setSelectedIds(m_window->computerSelectedPaths());
    m_grid->setSelectedIds(m_window->computerSelectedPaths());
}

// Each button's state comes from whether its history list is empty. The path bar is refreshed as
// well, so the crumbs follow a move even when only the history signal arrives.
void ComputerPaneView::refreshHistory()
{
    m_toolbar->setHistory(!m_model->pathHistory().isEmpty(), !m_model->forwardHistory().isEmpty());
    refreshPathBar();
}

void ComputerPaneView::refreshViewMode()
{
    m_toolbar->setViewMode(m_model->viewMode());
}

// The click handler holds its own copy of the crumbs, so an index means the folder that was shown
// under it, whatever the model has moved on to since. An index outside that copy is ignored.
void ComputerPaneView::refreshPathBar()
{
    const QList<ComputerPaneModel::Crumb> crumbs = m_model->crumbs();
    QList<CrumbBar::Crumb> shown;
    for (const ComputerPaneModel::Crumb &crumb : crumbs)
        shown.append({crumb.text, crumb.isLast});
    m_crumbs->setCrumbs(shown, [this, crumbs](int index) {
        if (index >= 0 && index < crumbs.size())
            m_model->navigate(crumbs[index].path);
    });
}

// The total comes from the model and the selected count from the window, so this must run after a
// change in either.
void ComputerPaneView::refreshStatus()
{
    m_status->setCounts(m_model->localFiles().size(), m_window->computerSelectedPaths().size());
}

void ComputerPaneView::refreshTransferControl()
{
    // This pane stops the uploads it sends; a download is stopped from the phone's pane.
    m_toolbar->setTransferState(m_transferring,
                                m_direction == DirectTransferService::TransferDirection::toPhone);
    m_dropTarget->setTransferring(m_transferring);
}

// Chooses the page in order of precedence: the banner if the folder is not accessible, then the
// grid or list if it has files, else the empty state. Access must be tested first, because an
// unreadable folder may have no files to list either.
void ComputerPaneView::refreshContent()
{
    // The keys stay with the pane while what it shows changes (an empty
    // folder opened with Return, the list turned into the grid).
    QWidget *focused = QApplication::focusWidget();
    // Read before the page changes, since hiding the current page makes Qt move the focus
    // elsewhere. Focus outside the content, such as in the toolbar, is left where it is.
    const bool keysHere = focused && (focused == this || m_content->isAncestorOf(focused));
    Content shown = Content::empty;
    // A folder that is not there says so, rather than looking like an empty
    // one that downloads would fill.
    if (m_model->folderAccess().kind != FolderAccessState::Kind::accessible)
        shown = Content::banner;
    else if (!m_model->localFiles().isEmpty())
        shown = m_model->viewMode() == FileViewMode::grid ? Content::grid : Content::list;
    switch (shown) {
    case Content::banner:
        // The banner gets its state before it is shown, so it does not appear with the text of an
        // earlier folder.
        m_banner->setState(m_model->folderAccess(), m_model->folderDisplayName());
        m_content->setCurrentWidget(m_banner);
        break;
    case Content::grid:
        m_content->setCurrentWidget(m_grid);
        break;
    case Content::list:
        m_content->setCurrentWidget(m_list);
        break;
    case Content::empty:
        m_content->setCurrentWidget(m_empty);
        break;
    }
    // keyboardTarget() looks at the page now showing, so this has to come after the switch. For
    // the banner or the empty state the focus goes to the pane itself, which keeps its keys
    // working.
    if (keysHere)
        keyboardTarget()->setFocus(Qt::OtherFocusReason);
}

// Read back from the stack rather than stored, so it cannot differ from what is shown. Any page
// other than the three tested counts as empty.
ComputerPaneView::Content ComputerPaneView::content() const
{
    QWidget *current = m_content->currentWidget();
    if (current == m_banner)
        return Content::banner;
    if (current == m_grid)
        return Content::grid;
    if (current == m_list)
        return Content::list;
    return Content::empty;
}

void ComputerPaneView::setCopyLabel(const QString &label)
{
    m_toolbar->setCopyLabel(label);
}

void ComputerPaneView::setCanCopy(bool canCopy)
{
    m_toolbar->setCanCopy(canCopy);
}

// The direction matters only for the control's wording and whether this pane may cancel; either
// direction blocks the pane's file operations, since the request methods test m_transferring
// alone.
void ComputerPaneView::setTransferState(bool transferring,
                                   DirectTransferService::TransferDirection direction)
{
    m_transferring = transferring;
    m_direction = direction;
    refreshTransferControl();
}

void ComputerPaneView::setPaneFocused(bool focused)
{
    m_frame->setFocused(focused);
}

bool ComputerPaneView::isPaneFocused() const
{
    return m_frame->isFocused();
}

bool ComputerPaneView::isDropTargeted() const
{
    return m_frame->isDropTargeted();
}

QString ComputerPaneView::statusText() const
{
    return m_status->text();
}

QString ComputerPaneView::transferControlText() const
{
    return m_toolbar->transferControlText();
}

QWidget *ComputerPaneView::keyboardTarget()
{
    QWidget *current = m_content->currentWidget();
    return current == m_list || current == m_grid ? current : this;
}

// The pane's shortcuts are tried first. A key that none of them takes goes to the base class,
// which ignores it, so that the parent widget gets its turn.
void ComputerPaneView::keyPressEvent(QKeyEvent *event)
{
    const bool handled = PaneKeys::handle(
        *event, {.back = [this] { m_model->goBack(); },
                 .forward = [this] { m_model->goForward(); },
                 .up = [this] { m_model->goUp(); },
                 .rename = [this] { requestRename(); },
                 .refresh = [this] { m_model->loadLocalFiles(); }});
    if (!handled)
        QWidget::keyPressEvent(event);
}

void ComputerPaneView::mousePressEvent(QMouseEvent *event)
{
    // Only presses that no control took arrive here.
    keyboardTarget()->setFocus(Qt::MouseFocusReason);
    Q_EMIT focusRequested();
    QWidget::mousePressEvent(event);
}

// The menu is built afresh on each click, so it lists the locations the model has at that moment.
// It deletes itself on closing, and popup() returns at once, so nothing here may rely on a choice
// having been made.
void ComputerPaneView::showLocationsMenu()
{
    auto menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ComputerPaneModel::Location &location : m_model->locations()) {
        // An empty title stands for a separator and has no action.
        if (location.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // Volume names come from outside: "&" must not become a shortcut.
        QString title = location.title;
        // A doubled "&" is drawn as a single one: "R&D" becomes "R&&D" and reads as "R&D" in the
        // menu.
        title.replace(u'&', QStringLiteral("&&"));
        QAction *action = menu->addAction(title);
        if (location.choosesFolder) {
            connect(action, &QAction::triggered, m_model, &ComputerPaneModel::chooseFolder);
        } else {
            // Copied because the action fires after the loop, when `location` no longer exists.
            const QString path = location.path;
            connect(action, &QAction::triggered, this, [this, path] { m_model->navigate(path); });
        }
    }
    // The point at x 0 and y equal to the button's height is its lower left corner, so the menu
    // opens just below it.
    menu->popup(m_locations->mapToGlobal(QPoint(0, m_locations->height())));
}

// The check is made here and not just in the toolbar, because the window's keys call this method
// too.
void ComputerPaneView::requestNewFolder()
{
    if (m_transferring)
        return;
    auto sheet = new NameSheet(NameSheet::Kind::newFolder, QStringLiteral("New Folder"), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &NameSheet::confirmed, m_model, &ComputerPaneModel::createNewFolder);
    sheet->open();
}

void ComputerPaneView::requestRename()
{
    // Exactly one path must be selected; this also makes it valid to read the set's first element
    // below.
    if (m_transferring || m_window->computerSelectedPaths().size() != 1)
        return;
    // The path is split at "/" and the last part is offered for editing: "/home/docs/a.txt" gives
    // "a.txt".
    const QString path = *m_window->computerSelectedPaths().cbegin();
    auto sheet = new NameSheet(NameSheet::Kind::rename, path.section(u'/', -1), this);
    // The path alone does not tell a file from a folder, so the matching listing entry is looked
    // up. Without a match the sheet keeps its own default.
    for (const ComputerPaneModel::LocalFileItem &file : m_model->localFiles()) {
        if (file.id == path)
            sheet->setRenamesFolder(file.isDirectory);
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &NameSheet::confirmed, m_model, &ComputerPaneModel::renameSelectedItem);
    sheet->open();
}

void ComputerPaneView::requestTrash()
{
    if (m_transferring || m_window->computerSelectedPaths().isEmpty())
        return;
    confirmTrash(int(m_window->computerSelectedPaths().size()));
}

// Also called when the model itself asks for confirmation. `count` only words the question; the
// model's trashSelectedItems() takes no list and decides what is moved.
void ComputerPaneView::confirmTrash(int count)
{
    if (count <= 0)
        return;
    auto box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    // A count of 1 gives "Move 1 item to Trash?", and 3 gives "Move 3 items to Trash?".
    box->setText(QStringLiteral("Move ") + QString::number(count) + QStringLiteral(" item") +
                 (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to Trash?"));
    QPushButton *move =
        box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return confirms the move and Escape cancels it.
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    // open() below does not wait for an answer, so the result is handled here. Anything but the
    // move button leaves the files alone.
    connect(box, &QMessageBox::buttonClicked, this, [this, move](QAbstractButton *clicked) {
        if (clicked == move)
            m_model->trashSelectedItems();
    });
    box->open();
}
