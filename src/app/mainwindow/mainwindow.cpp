#include "app/mainwindow/mainwindow.h"

#include "app/mainwindow/aboutwindow.h"
#include "app/mainwindow/closeguard.h"
#include "app/mainwindow/computerpanebinding.h"
#include "app/mainwindow/connectedfolderrecord.h"
#include "app/mainwindow/frontwindow.h"
#include "app/mainwindow/panecommands.h"
#include "app/mainwindow/panekeyfilter.h"
#include "app/mainwindow/phonesidestack.h"
#include "app/mainwindow/screenfit.h"
#include "app/mainwindow/windowtaborder.h"
#include "app/pairing/pairingalerts.h"
#include "app/pairing/pairingsheetbinding.h"
#include "app/statuspanel/nodevicepanel.h"
#include "app/statuspanel/statuspanehandle.h"
#include "app/statuspanel/statuspanel.h"
#include "app/statuspanel/statuspaneslide.h"
#include "app/transfers/batchobserver.h"
#include "app/transfers/conflictprompt.h"
#include "app/transfers/notificationservice.h"
#include "app/transfers/resumeprompt.h"
#include "app/transfers/tileprogress.h"
#include "app/transfers/transferstatusbar.h"
#include "app/updates/updatercontroller.h"
#include "app/updates/updatestatusbadge.h"
#include "devices/appstate.h"
#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/computer/standardfolders.h"
#include "panes/paneview.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "transfer/interrupted/interruptedtransferoffer.h"
#include "transfer/interrupted/interruptedtransferresume.h"
#include "ui/focusringtoolbutton.h"
#include "ui/plainalert.h"
#include "ui/symbols.h"
#include "window/windowrules.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QShowEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Around the pane row, the divider's width and between the panes.
constexpr int columnGap = 6;

std::optional<QString> connectedAlias(const ConnectionState &connection)
{
    if (!connection.connectedDevice())
        return std::nullopt;
    return connection.connectedDevice()->alias;
}

} // namespace

MainWindow::MainWindow(AppState *appState, CommandRunner runCommand, QWidget *parent)
    : QMainWindow(parent)
    , m_appState(appState)
    , m_runCommand(std::move(runCommand))
    , m_state(new WindowState(this))
    , m_connection(new ConnectionState(this))
    , m_transferService(new DirectTransferService(this))
{
    // A retry of failed items runs on the connection's current client.
    m_transferService->setConnection(m_connection);
    setWindowTitle(QStringLiteral("Pelicandrop"));
    m_screenFit = std::make_unique<ScreenFit>(this);
    setMinimumSize(WindowRules::minimumWindowWidth, WindowRules::minimumWindowHeight);
    resize(defaultWidth, defaultHeight);
    m_state->setDestination(StandardFolders::current().startFolder());

    PaneCommands::Hooks hooks;
    hooks.isTransferring = [this] { return m_transferService->isTransferring(); };
    hooks.isConnected = [this] { return m_connection->isConnected(); };
    hooks.downloadToComputer = [this](const QSet<QString> &paths) {
        m_transferCommands->downloadToComputer(paths);
    };
    hooks.uploadToPhone = [this](const QSet<QString> &paths) {
        m_transferCommands->uploadToPhone(paths);
    };
    m_paneCommands = new PaneCommands(m_state, hooks, this);

    WindowTransferCommands::Options transferOptions;
    transferOptions.client = [this] {
        return m_connection->isConnected() ? m_connection->transferClient() : nullptr;
    };
    auto *folderRecord = new ConnectedFolderRecord(m_connection, m_transferService, this);
    transferOptions.folderPullStarted =
        std::bind_front(&ConnectedFolderRecord::pullStarted, folderRecord);
    transferOptions.folderPushStarted =
        std::bind_front(&ConnectedFolderRecord::pushStarted, folderRecord);
    m_transferCommands =
        new WindowTransferCommands(m_state, m_transferService, transferOptions, this);
    connect(m_transferCommands, &WindowTransferCommands::batchRefused, this,
            [this](const QString &message) {
                PlainAlert::make(this, QStringLiteral("Too Many Files"), message)->open();
            });
    m_closeGuard = new CloseGuard(this, m_transferService);
    m_resumeOffer = new InterruptedTransferOffer(m_connection, {}, this);
    m_resume = new InterruptedTransferResume(m_transferService, {}, this);

    AppMenus::install(menuBar(), [this](AppMenus::Command command) {
        if (m_runCommand)
            m_runCommand(command);
    });

    auto *toolbar = addToolBar(QStringLiteral("Window"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    auto *sidebar = new FocusRingToolButton(toolbar);
    m_sidebarButton = sidebar;
    sidebar->setAutoRaise(true);
    sidebar->setIcon(Symbols::icon(QStringLiteral("sidebar.left"), 15,
                                   palette().color(QPalette::ButtonText)));
    connect(sidebar, &QToolButton::clicked, this, &MainWindow::toggleStatusPane);
    toolbar->addWidget(sidebar);

    setCentralWidget(buildContent());
    centralWidget()->installEventFilter(this);
    new ComputerPaneBinding(m_computerPane, parts());
    wirePhoneRefresh();
    setStatusPanel(new StatusPanel(m_appState, m_connection));

    m_pairingSheet = new PairingSheetBinding(m_connection, this);
    new ConflictPrompt(m_transferService, this);
    // Every finished file refreshes the receiving pane; the batch's progress
    // shows on the task bar and over the window's icon; the connection learns
    // that a batch runs (heartbeat losses are not counted meanwhile). The
    // desktop hears of a batch's end only while this window is not in front.
    BatchObserver::Options observing;
    observing.windowIsActive = [this] { return FrontWindow::isInFront(this); };
    m_batchObserver = new BatchObserver(m_transferService, m_connection, m_state, observing, this);
    m_appIcon = QIcon::fromTheme(QStringLiteral("pelicandrop"), QApplication::windowIcon());
    connect(&NotificationService::shared(), &NotificationService::tileProgressChanged, this,
            [this](std::optional<double> fraction) {
                setWindowIcon(TileProgress::icon(m_appIcon, fraction));
            });

    m_keyFilter = new PaneKeyFilter(this, m_paneCommands);
    m_keyFilter->setPaneWidget(FocusedPane::computer, m_computerPane);
    connect(m_phoneSide, &PhoneSideStack::paneChanged, this,
            [this](PaneView *pane) { m_keyFilter->setPaneWidget(FocusedPane::phone, pane); });
    m_keyFilter->setQuestionShowing(
        [this] {
        return m_connection->pairing().isShowingCode() || m_resumeOffer->isAsking();
    });

    connect(m_connection, &ConnectionState::connectedDeviceChanged, m_phoneSide,
            &PhoneSideStack::refresh);
    connect(m_connection, &ConnectionState::transferClientChanged, m_phoneSide,
            &PhoneSideStack::refresh);
    new ResumePrompt(m_resumeOffer, m_resume, m_connection, this);
    m_pairingAlerts = new PairingAlerts(m_connection, this);
    refreshStatusPane();
    m_phoneSide->refresh();
}

MainWindow::~MainWindow()
{
    // The panes, panels and bars go first: up to their end they read the
    // window's state, connection and engine, which are older children.
    delete takeCentralWidget();
}

QWidget *MainWindow::buildContent()
{
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(columnGap, columnGap, columnGap, columnGap);
    row->setSpacing(0);
    m_statusSlot = new QWidget(content);
    auto *slotLayout = new QVBoxLayout(m_statusSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_statusSlot);
    m_handle = new StatusPaneHandle(&m_divider, columnGap, content);
    connect(m_handle, &StatusPaneHandle::dividerChanged, this, &MainWindow::refreshStatusPane);
    row->addWidget(m_handle);
    m_slide = new StatusPaneSlide(m_statusSlot, m_handle, this);
    m_statusSlot->setFixedWidth(int(m_divider.width()));

    auto *panes = new QHBoxLayout;
    panes->setSpacing(columnGap);
    m_phoneSide = new PhoneSideStack(parts(), content);
    connect(m_phoneSide->noDevicePanel(), &NoDevicePanel::showStatusPanelRequested, this,
            [this] { setStatusPaneShown(true); });
    panes->addWidget(m_phoneSide, 1);

    m_computerModel = new ComputerPaneModel(m_state, this);
    m_computerPane = new PaneView(new ComputerPaneSide(m_computerModel), content);
    m_computerPane->setObjectName(QStringLiteral("computerPane"));
    // The pane lists its folder once it is part of the window, then on every change.
    m_computerModel->loadLocalFiles();
    panes->addWidget(m_computerPane, 1);
    row->addLayout(panes, 1);
    column->addLayout(row, 1);

    column->addWidget(buildBottomBar(content));
    return content;
}

QWidget *MainWindow::buildBottomBar(QWidget *parent)
{
    // The batch's status line, then the update badge at the trailing edge.
    auto *bottom = new QWidget(parent);
    bottom->setObjectName(QStringLiteral("bottomBar"));
    bottom->setFixedHeight(TransferStatusBar::barHeight);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 0, 10, 0);
    bottomRow->setSpacing(12);
    m_statusBar = new TransferStatusBar(m_transferService, bottom);
    m_statusBar->setConnection(m_connection);
    connect(m_statusBar, &TransferStatusBar::cancelPreparingRequested, this,
            [this] { m_transferCommands->cancelPreparing(); });
    bottomRow->addWidget(m_statusBar, 1);
    m_badge = new UpdateStatusBadge(&UpdaterController::shared(), bottom);
    bottomRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    return bottom;
}

void MainWindow::setStatusPanel(QWidget *panel)
{
    QLayout *layout = m_statusSlot->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (panel) {
        layout->addWidget(panel);
        // The panel's own close button hides it.
        if (auto *statusPanel = qobject_cast<StatusPanel *>(panel)) {
            m_statusPanel = statusPanel;
            connect(statusPanel, &StatusPanel::closeRequested, this,
                    [this] { setStatusPaneShown(false); });
        }
    }
    refreshStatusPane();
}

void MainWindow::toggleStatusPane()
{
    m_divider.toggle();
    refreshStatusPane();
}

void MainWindow::setStatusPaneShown(bool shown)
{
    m_divider.setShown(shown);
    refreshStatusPane();
}

void MainWindow::refreshStatusPane()
{
    const bool shown = m_divider.isShown();
    m_slide->show(shown, int(m_divider.width()));
    m_phoneSide->noDevicePanel()->setStatusPaneShown(shown);
    // The toolbar's toggle says what a click does now.
    const QString toggle =
        shown ? QStringLiteral("Hide Status Panel") : QStringLiteral("Show Status Panel");
    m_sidebarButton->setToolTip(toggle);
    m_sidebarButton->setAccessibleName(toggle);
    refreshMinimumSize();
}

void MainWindow::refreshMinimumSize()
{
    // At least what the parts need side by side (no pane cut off, no copy
    // button below "Copy to …"), and the window's own minimum as far as the
    // screen has room for it: on a small or scaled screen the parts' needs
    // alone, which the compact toolbars keep low.
    QWidget *content = centralWidget();
    const QSize parts = content->layout()->totalMinimumSize();
    QSize contentFloor(WindowRules::minimumContentWidth(m_divider.isShown()),
                       WindowRules::minimumContentHeight);
    QSize windowFloor(WindowRules::minimumWindowWidth, WindowRules::minimumWindowHeight);
    const QSize room = isWindow() ? m_screenFit->room() : QSize();
    if (!room.isEmpty()) {
        // The menu bar and the toolbar around the content.
        const QSize least(content->minimumWidth() > 0 ? content->minimumWidth() : parts.width(),
                          content->minimumHeight() > 0 ? content->minimumHeight() : parts.height());
        const QSize around = (layout()->totalMinimumSize() - least).expandedTo(QSize(0, 0));
        contentFloor = contentFloor.boundedTo(room - around);
        windowFloor = windowFloor.boundedTo(room);
    }
    const QSize needed = parts.expandedTo(contentFloor);
    if (content->minimumSize() != needed)
        content->setMinimumSize(needed);
    layout()->invalidate();
    const QSize window = layout()->totalMinimumSize().expandedTo(windowFloor);
    if (minimumSize() != window)
        setMinimumSize(window);
    // A part that needed more for a moment (a phone pane arriving) may have
    // pushed the window past the screen's edge: back into the room.
    if (isWindow() && isVisible())
        m_screenFit->fit();
}

void MainWindow::fitToScreen()
{
    // Where the panes and the status panel cannot stand side by side on this
    // screen, the panel gives way (the toolbar button brings it back).
    if (m_divider.isShown()) {
        refreshMinimumSize();
        const QSize room = m_screenFit->room();
        if (!room.isEmpty() && minimumWidth() > room.width())
            setStatusPaneShown(false);
    }
    refreshMinimumSize();
    m_screenFit->fit();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A part's needs changed (a phone pane came, a title changed).
    if (watched == centralWidget() && event->type() == QEvent::LayoutRequest)
        refreshMinimumSize();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::wirePhoneRefresh()
{
    PhoneSideStack *side = m_phoneSide;
    const auto refresh = &PhoneSideStack::refreshPane;
    connect(m_state, &WindowState::phoneSelectedPathsChanged, side, refresh);
    connect(m_transferService, &DirectTransferService::isTransferringChanged, side, refresh);
    connect(m_transferService, &DirectTransferService::isPreparingChanged, side, refresh);
    connect(&m_connection->heartbeat(), &Heartbeat::isReconnectingChanged, side, refresh);
    connect(m_paneCommands, &PaneCommands::focusedPaneChanged, side, refresh);
}

WindowParts MainWindow::parts() const
{
    return {m_state, m_connection, m_transferService, m_paneCommands, m_transferCommands};
}

PaneView *MainWindow::phonePane() const
{
    return m_phoneSide->pane();
}

NoDevicePanel *MainWindow::noDevicePanel() const
{
    return m_phoneSide->noDevicePanel();
}

StatusPanel *MainWindow::statusPanel() const
{
    return m_statusPanel;
}

QMessageBox *MainWindow::closeQuestion() const
{
    return m_closeGuard->question();
}

QMessageBox *MainWindow::pairingFailedAlert() const
{
    return m_pairingAlerts->failedAlert();
}

QString MainWindow::aboutCopyText() const
{
    return WindowRules::aboutCopyText(buildTag(), connectedAlias(*m_connection),
                                      m_connection->connectedDeviceAppVersion());
}

bool MainWindow::phonePaneCanCopy() const
{
    return m_phoneSide->paneCanCopy();
}

QList<QWidget *> MainWindow::tabChain() const
{
    return WindowTabOrder::chain(this, {
                                           m_sidebarButton->parentWidget(),
                                           m_statusSlot,
                                           m_phoneSide->currentWidget(),
                                           m_computerPane,
                                           m_statusBar->parentWidget(),
                                       });
}

bool MainWindow::focusNextPrevChild(bool next)
{
    const QList<QWidget *> chain = tabChain();
    const qsizetype at = chain.indexOf(focusWidget());
    // Focus outside the walk (a field being edited in a list, nothing yet):
    // Qt's own order.
    if (at < 0)
        return QMainWindow::focusNextPrevChild(next);
    const qsizetype count = chain.size();
    QWidget *target = chain.at((at + (next ? 1 : count - 1)) % count);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainWindow::setVisible(bool visible)
{
    // Every showing fits the screen it opens on: the first size, and a
    // geometry restored or set for a larger screen. Before the window
    // appears, so that a status panel that must give way goes at once
    // rather than slide away in view.
    if (visible && isWindow() && !isVisible())
        fitToScreen();
    QMainWindow::setVisible(visible);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Once more with the window's frame known. (Not the desktop's own
    // showing of a minimised window: that keeps what the user made of it.)
    if (!event->spontaneous() && isWindow())
        refreshMinimumSize();
    // The window shown last is the one whose phone the About text names.
    QPointer<MainWindow> self(this);
    AboutWindowController::shared().setVersionInfoProvider([self] {
        return self ? self->aboutCopyText() : AboutWindowController::defaultVersionInfo();
    });
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    // A window without an application state (tests, the gallery) keeps the
    // link its connection was given by hand.
    if (!m_appState)
        return;
    m_connection->setAppState(m_appState);
    m_appState->start();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closeGuard->allowClose()) {
        event->ignore();
        return;
    }
    m_batchObserver->windowDisappeared();
    QMainWindow::closeEvent(event);
}
