/*
 * Joins the computer pane to the window's parts in both directions. Requests from the pane go to
 * the transfer commands, the engine or the pane commands. Changes in selection, engine,
 * connection, heartbeat or focus all lead to one refresh(), which sets the pane's label, copy
 * button, transfer state and focus again from the current values, so it does not matter which
 * change arrived first.
 */
#include "app/mainwindow/computerpanebinding.h"

#include "app/mainwindow/panecommands.h"
#include "panes/paneview.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "ui/outsidetext.h"
#include "window/windowrules.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

ComputerPaneBinding::ComputerPaneBinding(PaneView *pane, const WindowParts &parts)
    : QObject(pane)
    , m_pane(pane)
    , m_parts(parts)
{
    WindowTransferCommands *commands = m_parts.transferCommands;
    connect(m_pane, &PaneView::copyRequested, this, [commands] { commands->uploadToPhone(); });
    connect(m_pane, &PaneView::dropReceived, this, [commands] { commands->downloadToComputer(); });
    connect(m_pane, &PaneView::cancelRequested, m_parts.transferService,
            &DirectTransferService::cancelTransfer);
    connect(m_pane, &PaneView::focusRequested, this,
            [this] { m_parts.paneCommands->focusFromPane(FocusedPane::computer); });

    // Takes no arguments, so it can be connected to each signal below whatever that signal
    // carries.
    const auto refresh = [this] { this->refresh(); };
    ConnectionState *connection = m_parts.connection;
    DirectTransferService *service = m_parts.transferService;
    connect(m_parts.state, &WindowState::computerSelectedPathsChanged, this, refresh);
    connect(service, &DirectTransferService::isTransferringChanged, this, refresh);
    connect(service, &DirectTransferService::isPreparingChanged, this, refresh);
    connect(service, &DirectTransferService::directionChanged, this, refresh);
    connect(connection, &ConnectionState::connectedDeviceChanged, this, refresh);
    connect(connection, &ConnectionState::transferClientChanged, this, refresh);
    connect(&connection->heartbeat(), &Heartbeat::isReconnectingChanged, this, refresh);
    connect(m_parts.paneCommands, &PaneCommands::focusedPaneChanged, this, refresh);
    // The signals report only later changes; this call gives the pane its starting state.
    this->refresh();
}

void ComputerPaneBinding::refresh()
{
    const ConnectionState &connection = *m_parts.connection;
    const DirectTransferService &service = *m_parts.transferService;
    // The phone's name, as it is, inside a label of ours.
    std::optional<QString> alias;
    // Without a connected device the alias stays nullopt, so the label rule can tell "no phone"
    // from a phone with an empty name.
    if (connection.connectedDevice())
        alias = OutsideText::isolated(connection.connectedDevice()->alias);
    m_pane->setCopyLabel(WindowRules::computerCopyLabel(alias));
    // The flags go by position, and the first is true when nothing is selected; swapping two of
    // them would still compile.
    m_pane->setCanCopy(WindowRules::computerCanCopy(
        m_parts.state->computerSelectedPaths().isEmpty(), service.isTransferring(),
        service.isPreparing(), connection.isConnected(),
        connection.heartbeat().isReconnecting()));
    m_pane->setTransferState(service.isTransferring(), service.direction());
    m_pane->setPaneFocused(m_parts.paneCommands->focusedPane() == FocusedPane::computer);
}
