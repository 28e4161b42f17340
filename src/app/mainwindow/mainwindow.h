#pragma once

#include "app/mainwindow/appmenus.h"
#include "app/statuspanel/statuspanedivider.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class AppState;
class BatchObserver;
class CloseGuard;
class ConnectionState;
class DirectTransferService;
class InterruptedTransferOffer;
class InterruptedTransferResume;
class ComputerPaneModel;
class PaneView;
class NoDevicePanel;
class PairingAlerts;
class PairingSheetBinding;
class PaneCommands;
class PaneKeyFilter;
class PhoneSideStack;
class QMessageBox;
class QToolButton;
class ScreenFit;
class StatusPanel;
class StatusPaneHandle;
class StatusPaneSlide;
class TransferStatusBar;
class UpdateStatusBadge;
class WindowState;
class WindowTransferCommands;
struct WindowParts;

// One main window: its own connection, transfer engine and shared pane
// state; the status panel, then the phone pane (or the "No device connected"
// panel while no phone is connected) and the computer pane side by side, the
// batch's status line and the update badge below them; the keyboard and
// mouse commands, the window's transfer commands and the questions the
// connection asks (pairing code, resume an interrupted transfer, a refused
// pairing). Closing the window while its batch runs asks first. Every
// window shares the application's one AppState; a second window has all the
// rest of its own. Its first appearance links the connection to the
// application state and starts discovery (once per process).
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    using CommandRunner = std::function<void(AppMenus::Command)>;

    // `runCommand` carries out the menu commands (the application's).
    explicit MainWindow(AppState *appState, CommandRunner runCommand = {},
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    ConnectionState &connection() const { return *m_connection; }
    InterruptedTransferOffer &resumeOffer() const { return *m_resumeOffer; }
    DirectTransferService &transferService() const { return *m_transferService; }
    WindowState &windowState() const { return *m_state; }
    PaneCommands &paneCommands() const { return *m_paneCommands; }
    WindowTransferCommands &transferCommands() const { return *m_transferCommands; }
    PaneKeyFilter &keyFilter() const { return *m_keyFilter; }
    const StatusPaneDivider &divider() const { return m_divider; }
    PaneView *computerPane() const { return m_computerPane; }
    NoDevicePanel *noDevicePanel() const;
    // The phone pane while a phone is connected; a new one for each connection.
    PaneView *phonePane() const;
    StatusPanel *statusPanel() const;
    StatusPaneHandle *statusPaneHandle() const { return m_handle; }
    QToolButton *statusPaneButton() const { return m_sidebarButton; }
    TransferStatusBar *transferStatusBar() const { return m_statusBar; }
    UpdateStatusBadge *updateBadge() const { return m_badge; }
    PairingSheetBinding *pairingSheet() const { return m_pairingSheet; }
    // The question asked before closing while a batch runs, while it is open.
    QMessageBox *closeQuestion() const;
    // The alert of a pairing that failed while no pairing sheet is open.
    QMessageBox *pairingFailedAlert() const;

    // The window's default size: both panes' copy buttons show their whole
    // titles next to the status panel. A screen with less room gets a window
    // of the room it has (at a scale factor, too), and a minimum size that
    // fits it as well.
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 720;

    // The status panel's place; the window makes its own StatusPanel, which
    // this replaces (the gallery gives one of its own).
    void setStatusPanel(QWidget *panel);
    void toggleStatusPane();
    void setStatusPaneShown(bool shown);

    // What the About window copies for this window.
    QString aboutCopyText() const;
    // Whether the phone pane's copy button is enabled.
    bool phonePaneCanCopy() const;

    // What Tab walks, in order: the toolbar, the status panel, the phone
    // side, the computer pane, then the bottom bar; inside each, row by row
    // and from the left. Only what can take the focus now.
    QList<QWidget *> tabChain() const;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildContent();
    QWidget *buildBottomBar(QWidget *parent);
    WindowParts parts() const;
    void wirePhoneRefresh();
    void refreshStatusPane();
    void refreshMinimumSize();
    void fitToScreen();

    QPointer<AppState> m_appState;
    CommandRunner m_runCommand;
    WindowState *m_state;
    ConnectionState *m_connection;
    DirectTransferService *m_transferService;
    PaneCommands *m_paneCommands;
    WindowTransferCommands *m_transferCommands;
    InterruptedTransferOffer *m_resumeOffer;
    InterruptedTransferResume *m_resume;
    PaneKeyFilter *m_keyFilter = nullptr;
    StatusPaneDivider m_divider;

    BatchObserver *m_batchObserver = nullptr;
    PairingSheetBinding *m_pairingSheet = nullptr;
    PairingAlerts *m_pairingAlerts = nullptr;
    QIcon m_appIcon;

    QToolButton *m_sidebarButton = nullptr;
    QWidget *m_statusSlot = nullptr;
    QPointer<StatusPanel> m_statusPanel;
    StatusPaneHandle *m_handle = nullptr;
    StatusPaneSlide *m_slide = nullptr;
    PhoneSideStack *m_phoneSide = nullptr;
    ComputerPaneModel *m_computerModel = nullptr;
    PaneView *m_computerPane = nullptr;
    TransferStatusBar *m_statusBar = nullptr;
    UpdateStatusBadge *m_badge = nullptr;
    CloseGuard *m_closeGuard = nullptr;
    std::unique_ptr<ScreenFit> m_screenFit;
    bool m_shownBefore = false;
};
