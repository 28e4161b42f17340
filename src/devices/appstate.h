#pragma once

#include "devices/multicastservice.h"
#include "devices/pairingclient.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class CertificateManager;
class TrustStore;

// The one application-wide model object: it holds the certificate manager and
// the trusted phones, owns the multicast service and the pairing client, and
// publishes whether discovery was started and this computer's fingerprint.
//
// Strategy: construction runs the start-up sequence in a fixed order: the
// shared services, a multicast service without a socket, the pairing client
// (which loads or makes the identity on the spot), then the foundation
// services (crash guard, watchdog, metrics), then the change forwarding, and
// last the fingerprint, computed on a worker thread and published on the main
// thread. Every change of the multicast service or the trust store, from
// whatever thread, reaches observers as changed() on the main thread, so a
// view that watches this object alone redraws when either list changes.
//
// Main thread only. Lives as long as the process; there is no stop.
class AppState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY fingerprintChanged)
public:
    struct Options
    {
        CertificateManager *certificateManager = nullptr; // null: the shared one
        TrustStore *trustStore = nullptr;                 // null: the shared one
        // Its trust check is this state's trust store; its confirmation, when
        // not given, a pinned handshake that presents this computer's identity.
        MulticastService::Options multicast;
        PairingClient::Options pairing; // its certificate manager is this one's
        // The process-wide crash guard, watchdog and metric subscriber; tests
        // replace it (an empty function skips the step).
        std::function<void()> startFoundationServices;
        std::function<QString()> computerName;  // default: the host's name
        std::function<QString()> hardwareModel; // default: the firmware's model
    };

    // The process's state on the shared services; starts the foundation
    // services. Call once, on the main thread, after the Qt application.
    explicit AppState(QObject *parent = nullptr);
    explicit AppState(Options options, QObject *parent = nullptr);
    ~AppState() override;

    // Builds this computer's announcement and starts discovery. Later calls do
    // nothing, also when the multicast socket could not be made (the service
    // logs that).
    void start();

    bool isRunning() const { return m_isRunning; }
    // This computer's fingerprint; "" until the worker has published it, and
    // for good when there is no identity.
    QString fingerprint() const { return m_fingerprint; }

    CertificateManager &certificateManager() const { return *m_certificateManager; }
    TrustStore &trustStore() const { return *m_trustStore; }
    MulticastService &multicastService() const { return *m_multicastService; }
    PairingClient &pairingClient() const { return *m_pairingClient; }

    // What start() announces.
    MulticastService::DeviceAnnouncement announcement() const;

Q_SIGNALS:
    // Something observers of this object show changed: the discovered phones,
    // the trusted phones, isRunning or the fingerprint. Main thread.
    void changed();
    void isRunningChanged(bool isRunning);
    void fingerprintChanged(const QString &fingerprint);

private:
    void forwardChanges();
    void loadFingerprint();
    void publishFingerprint(const QString &fingerprint);

    CertificateManager *m_certificateManager;
    TrustStore *m_trustStore;
    MulticastService *m_multicastService;
    PairingClient *m_pairingClient;
    bool m_isRunning = false;
    QString m_fingerprint;
    std::function<QString()> m_computerName;
    std::function<QString()> m_hardwareModel;
    std::thread m_fingerprintWorker;
};
