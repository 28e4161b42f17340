#pragma once

#include "app/mainwindow/windowparts.h"

#include <QPointer>
#include <QStackedWidget>

class NoDevicePanel;
class PaneView;

// The window's phone side: the "No device connected" panel while no phone is
// connected and, while one is, the phone pane. Its copy button copies to the
// computer, a drop on it copies to the phone, a click in it focuses it.
//
// Strategy: each connection gets a pane of its own, with its fields fresh;
// refresh() follows the connection, and the window calls it on each change
// of the connected phone or its client. A pane that goes may be on the call
// stack (its own control started the change): it is hidden, cut off from the
// side and deleted from the event loop. paneChanged() tells the window which
// pane its keyboard commands cover.
class PhoneSideStack final : public QStackedWidget
{
    Q_OBJECT
public:
    PhoneSideStack(const WindowParts &parts, QWidget *parent);

    NoDevicePanel *noDevicePanel() const { return m_noDevice; }
    // The phone pane while a phone is connected.
    PaneView *pane() const;

    // A new pane when a phone has been connected, the panel when none is.
    void refresh();
    // The pane's copy button and focus ring, from the window's state.
    void refreshPane();
    QString paneCopyLabel() const;
    bool paneCanCopy() const;

Q_SIGNALS:
    // A pane joined the side, or left it (nullptr).
    void paneChanged(PaneView *pane);

private:
    const WindowParts m_parts;
    NoDevicePanel *m_noDevice;
    QPointer<PaneView> m_pane;
};
