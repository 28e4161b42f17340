#pragma once

#include "app/mainwindow/mainwindow.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "session/connection/connectionstate.h"

#include "../session/tst_connectionstaterig.h"

#include <QStringList>
#include <QTest>

class QWidget;

// Every shown widget that sticks out of its parent, or that its layout gave
// less room than it asks for at least.
QStringList cutParts(QWidget *window);

// A main window without an application state, connected to the fake phone on
// 127.0.0.1 (which lists one file) or to none.
struct WindowRig
{
    static inline const QString alias = QStringLiteral("Ann's Pixel 8 Pro");
    static constexpr int waitMs = 15000;

    explicit WindowRig(bool phone)
    {
        rig.storage.write(u"notes.txt"_qs, "n");
        window.connection().setAppState(rig.appState.get());
        if (phone) {
            rig.trustPhone(rig.phone.fingerprint(), alias);
            window.connection().connect(rig.device(alias));
        }
    }
    ~WindowRig() { window.connection().disconnect(); }

    // The phone pane shows the phone's folder.
    bool connected()
    {
        return QTest::qWaitFor(
            [this] {
                return window.phonePane() && window.phonePane()->isVisible() &&
                       window.phonePane()->model<PhonePaneModel>()->files().size() == 1;
            },
            waitMs);
    }

    ConnectionRig rig;
    MainWindow window{nullptr};
};
