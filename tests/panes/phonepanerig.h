#pragma once

// The fixture of the phone pane's tests: an application state on files of
// the test's own, fake phones on 127.0.0.1 that trust this computer, a real
// connection state that connects to them, the window's shared state, a
// transfer engine and a thumbnail cache of the test's own. Log lines land in
// one recorded log.

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/views/thumbnailcache.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "window/windowstate.h"

#include "fakephone.h"
#include "fakephoneapi.h"
#include "recordedlog.h"
#include "tempfolder.h"

#include <chrono>
#include <memory>

// One fake phone and the folder that stands for its storage.
struct RigPhone
{
    explicit RigPhone(const QString &root = FakePhoneApi::defaultPhoneRoot,
                      const QString &alias = QStringLiteral("Test Phone"));
    ~RigPhone();

    QString path(const QString &relative) const { return api->phonePath(relative); }
    MulticastService::DiscoveredDevice device() const;

    QString alias;
    TempFolder storage;
    FakePhone phone;
    std::unique_ptr<FakePhoneApi> api;
    bool started = false;
};

class PhonePaneRig
{
public:
    explicit PhonePaneRig(const QString &root = FakePhoneApi::defaultPhoneRoot,
                          std::chrono::milliseconds heartbeat = std::chrono::hours(1));
    ~PhonePaneRig();

    // Trusts `phone` (the rig's own by default) and connects to it.
    bool connect(RigPhone *phone = nullptr);
    // The pane's model as the window builds it for the connection.
    PhonePaneModel &makeModel();
    void dropModel();
    // Waits until the model has no listing running.
    bool settle();
    QStringList names() const;
    // Log lines whose message starts with `prefix`.
    QList<RecordedLog::Line> logsStartingWith(const QString &prefix) const;

    TempFolder folder;
    TempFolder downloads;
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    std::unique_ptr<AppState> appState;
    RigPhone phone;
    std::unique_ptr<ConnectionState> connection;
    WindowState window;
    ThumbnailCache thumbnails;
    std::unique_ptr<DirectTransferService> transfers;
    std::unique_ptr<PhoneLink> link;
    std::unique_ptr<PhonePaneModel> model;
    RecordedLog log;
    // The transfer engine's log messages.
    QStringList engineLog;
};
