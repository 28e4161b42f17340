#pragma once

#include "app/appmenus.h"
#include "app/statuspanedivider.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class AppState;
class ConnectionState;
class DirectTransferService;
class InterruptedTransferResume;
class MacPaneModel;
class MacPaneView;
class NoDevicePanel;
class PaneCommands;
class PaneKeyFilter;
class QMessageBox;
class QStackedWidget;
class StatusPaneHandle;
class WindowState;
class WindowTransferCommands;

// One main window: its own connection, transfer engine and shared pane
// state, the two panes side by side below the status panel, the keyboard and
// mouse commands, the window's transfer commands and the questions the
// connection asks (resume an interrupted transfer, a refused pairing). Every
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
    DirectTransferService &transferService() const { return *m_transferService; }
    WindowState &windowState() const { return *m_state; }
    PaneCommands &paneCommands() const { return *m_paneCommands; }
    WindowTransferCommands &transferCommands() const { return *m_transferCommands; }
    PaneKeyFilter &keyFilter() const { return *m_keyFilter; }
    const StatusPaneDivider &divider() const { return m_divider; }
    MacPaneView *macPane() const { return m_macPane; }
    NoDevicePanel *noDevicePanel() const { return m_noDevice; }

    // The status panel's place; the panel itself is given by its owner.
    void setStatusPanel(QWidget *panel);
    void toggleStatusPane();
    void setStatusPaneShown(bool shown);

    // What the About window copies for this window.
    QString aboutCopyText() const;
    // The phone pane's copy button, for the pane when it joins the window.
    QString phonePaneCopyLabel() const;
    bool phonePaneCanCopy() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildContent();
    void wireMacPane();
    void refreshStatusPane();
    void refreshPhoneSide();
    void refreshMacPane();
    void askToResume();
    void showPairingRejected();

    QPointer<AppState> m_appState;
    CommandRunner m_runCommand;
    WindowState *m_state;
    ConnectionState *m_connection;
    DirectTransferService *m_transferService;
    PaneCommands *m_paneCommands;
    WindowTransferCommands *m_transferCommands;
    InterruptedTransferResume *m_resume;
    PaneKeyFilter *m_keyFilter = nullptr;
    StatusPaneDivider m_divider;

    QWidget *m_statusSlot = nullptr;
    StatusPaneHandle *m_handle = nullptr;
    QStackedWidget *m_phoneSide = nullptr;
    NoDevicePanel *m_noDevice = nullptr;
    MacPaneModel *m_macModel = nullptr;
    MacPaneView *m_macPane = nullptr;
    QPointer<QMessageBox> m_resumeQuestion;
    QPointer<QMessageBox> m_pairingRejected;
    bool m_shownBefore = false;
};
