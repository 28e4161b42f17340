#pragma once

// The fixture of the status panel and pairing sheet tests (and of their
// gallery scenes): an application state on files of its own (discovery never
// started: phones are fed into the list directly), a connection state with a
// wall clock the test sets, and, on request, a fake phone on 127.0.0.1.

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "session/connection/connectionstate.h"

#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcomputer.h"

#include <chrono>
#include <memory>

class StatusPanelRig
{
public:
    explicit StatusPanelRig(bool withPhone = true)
    {
        using namespace std::chrono_literals;
        certificates = TestComputer::certificates(folder);
        trustStore = TestComputer::trustStore(folder);
        AppState::Options appOptions = TestComputer::appStateOptions(*certificates, *trustStore);
        appOptions.multicast.log = TestComputer::quietLog;
        appState = std::make_unique<AppState>(appOptions);

        ConnectionState::Options options = TestComputer::connectionOptions(folder, 1h);
        options.now = [this] { return now; };
        connection = std::make_unique<ConnectionState>(options);
        connection->setAppState(appState.get());

        if (withPhone) {
            phone = std::make_unique<FakePhone>();
            api = std::make_unique<FakePhoneApi>(*phone, storage.path());
            api->trust(computerFingerprint());
            started = phone->start();
        }
    }

    ~StatusPanelRig()
    {
        connection.reset();
        if (api)
            api->pairing().shutdown();
        if (phone)
            phone->stop();
    }

    QString computerFingerprint() const { return certificates->ownFingerprint(); }

    // A phone as discovery lists it. Without `port` it is the fake phone,
    // announcing its own certificate's fingerprint.
    MulticastService::DiscoveredDevice device(const QString &alias, int port = 0,
                                              const QString &fingerprint = {}) const
    {
        MulticastService::DiscoveredDevice device;
        device.alias = alias;
        device.deviceModel = QStringLiteral("Pixel 8");
        device.platform = QStringLiteral("android");
        device.fingerprint = port == 0 && phone ? phone->fingerprint() : fingerprint;
        device.address = QStringLiteral("127.0.0.1");
        device.port = port == 0 && phone ? phone->port() : port;
        return device;
    }

    void discover(const QList<MulticastService::DiscoveredDevice> &devices)
    {
        appState->multicastService().setDiscoveredDevices(devices);
    }

    void trust(const QString &fingerprint, const QString &alias)
    {
        TrustStore::TrustedDevice trusted;
        trusted.deviceId = QStringLiteral("id-") + alias;
        trusted.alias = alias;
        trusted.fingerprint = fingerprint;
        trusted.platform = QStringLiteral("android");
        trusted.pairedAt = now;
        trusted.lastSeen = now;
        trustStore->add(trusted);
    }

    QDateTime now = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    TempFolder folder;
    TempFolder storage;
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<ConnectionState> connection;
    std::unique_ptr<FakePhone> phone;
    std::unique_ptr<FakePhoneApi> api;
    bool started = false;
};
