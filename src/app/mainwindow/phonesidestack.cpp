/*
 * Switches the phone side between the "no device" panel and a phone pane as the connection comes
 * and goes. refresh() compares the connection with the presence of a pane and builds or retires
 * one when they differ, emitting paneChanged() both ways. The pane's requests are wired to the
 * window's transfer and pane commands, while refreshPane() carries state the other way, into the
 * pane's button and focus mark.
 */
#include "app/mainwindow/phonesidestack.h"

#include "app/mainwindow/panecommands.h"
#include "app/statuspanel/nodevicepanel.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "platform/system/hostinfo.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "window/windowrules.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

PhoneSideStack::PhoneSideStack(const WindowParts &parts, QWidget *parent)
    : QStackedWidget(parent)
    , m_parts(parts)
    , m_noDevice(new NoDevicePanel(this))
{
    addWidget(m_noDevice);
}

PaneView *PhoneSideStack::pane() const
{
    return m_pane;
}

void PhoneSideStack::refresh()
{
    const bool connected = m_parts.connection->isConnected();
    // Pane and connection already agree, so repeated calls cost nothing and keep the present pane.
    if (connected == bool(m_pane))
        return;
    if (!connected) {
        // The pane may be on the call stack (its own control started the
        // change): it goes from the event loop, and nothing of it reaches
        // the window any more.
        PaneView *pane = m_pane;
        // Cleared before the signal, so a slot that calls pane() or refreshPane() no longer meets
        // the pane that is going.
        m_pane = nullptr;
        Q_EMIT paneChanged(nullptr);
        setCurrentWidget(m_noDevice);
        // removeWidget() only takes the page out of the stack and does not delete it, hence the
        // hide() and deleteLater() below.
        removeWidget(pane);
        pane->disconnect(this);
        pane->hide();
        pane->deleteLater();
        return;
    }
    // Each connection gets a pane of its own, with its fields fresh.
    auto *link = new PhoneLink(m_parts.connection);
    auto *model = new PhonePaneModel(m_parts.state, link, m_parts.transferService);
    // Link belongs to model and, further down, model to pane, so deleting the pane frees all
    // three.
    link->setParent(model);
    auto *pane = new PaneView(new PhonePaneSide(model), this);
    pane->setObjectName(QStringLiteral("phonePane"));
    model->setParent(pane);
    m_pane = pane;
    WindowTransferCommands *commands = m_parts.transferCommands;
    // With `this` as the context object, the disconnect(this) on the way out cuts these lambdas
    // too.
    connect(pane, &PaneView::copyRequested, this, [commands] { commands->downloadToComputer(); });
    connect(pane, &PaneView::dropReceived, this, [commands] { commands->uploadToPhone(); });
    connect(pane, &PaneView::focusRequested, this,
            [this] { m_parts.paneCommands->focusFromPane(FocusedPane::phone); });
    addWidget(pane);
    setCurrentWidget(pane);
    Q_EMIT paneChanged(pane);
    // A new pane knows nothing yet of the label, the selection or the focus, so they are set at
    // once.
    refreshPane();
}

void PhoneSideStack::refreshPane()
{
    if (!m_pane)
        return;
    m_pane->setCopyLabel(paneCopyLabel());
    m_pane->setCanCopy(paneCanCopy());
    m_pane->setPaneFocused(m_parts.paneCommands->focusedPane() == FocusedPane::phone);
}

QString PhoneSideStack::paneCopyLabel() const
{
    return WindowRules::phoneCopyLabel(HostInfo::shownComputerName());
}

// Reads the state afresh on each call and caches nothing; the button changes only when
// refreshPane() runs again.
bool PhoneSideStack::paneCanCopy() const
{
    return WindowRules::phoneCanCopy(m_parts.state->phoneSelectedPaths().isEmpty(),
                                     m_parts.transferService->isTransferring(),
                                     m_parts.transferService->isPreparing(),
                                     m_parts.connection->heartbeat().isReconnecting());
}
