#include "devices/appstate.h"

#include "devices/certificatecheck.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "foundation/foundationservices.h"
#include "platform/system/hardwaremodel.h"
#include "platform/system/hostinfo.h"

#include <QPointer>

#include <pthread.h>

AppState::AppState(QObject *parent)
    : AppState(
          [] {
              Options options;
              options.startFoundationServices = &FoundationServices::start;
              return options;
          }(),
          parent)
{
}

AppState::AppState(Options options, QObject *parent)
    : QObject(parent)
    , m_certificateManager(options.certificateManager ? options.certificateManager
                                                      : &CertificateManager::shared())
    // Its first use loads the trusted phones.
    , m_trustStore(options.trustStore ? options.trustStore : &TrustStore::shared())
    , m_multicastService([&] {
        // A paired phone's entry is held once a handshake pinned to its
        // certificate has confirmed it.
        MulticastService::Options multicast = options.multicast;
        multicast.isTrusted = [trustStore = m_trustStore](const QString &fingerprint) {
            return trustStore->isTrusted(fingerprint);
        };
        if (!multicast.confirm) {
            multicast.confirm = [certificates = m_certificateManager](QString address, int port,
                                                                      QString fingerprint,
                                                                      CancellationToken token) {
                CertificateCheck::Options check;
                CertificateManager::IdentityResult identity = certificates->identity();
                if (identity.ok())
                    check.identity = std::move(identity.identity);
                return CertificateCheck::holdsCertificate(std::move(address), port,
                                                          std::move(fingerprint), std::move(check),
                                                          std::move(token));
            };
        }
        return new MulticastService(std::move(multicast), this);
    }())
    , m_pairingClient([&] {
        options.pairing.certificateManager = m_certificateManager;
        return new PairingClient(options.pairing, this);
    }())
    , m_computerName(options.computerName ? options.computerName : &HostInfo::computerName)
    , m_hardwareModel(options.hardwareModel ? options.hardwareModel : &HardwareModel::name)
{
    if (options.startFoundationServices)
        options.startFoundationServices();
    forwardChanges();
    loadFingerprint();
}

AppState::~AppState()
{
    // The worker uses the certificate manager, which may die right after us.
    if (m_fingerprintWorker.joinable())
        m_fingerprintWorker.join();
}

void AppState::forwardChanges()
{
    // Queued: observers always hear of it on the main thread, after the
    // change, whichever thread made it.
    connect(m_multicastService, &MulticastService::discoveredDevicesChanged, this,
            &AppState::changed, Qt::QueuedConnection);
    connect(m_trustStore, &TrustStore::trustedDevicesChanged, this, &AppState::changed,
            Qt::QueuedConnection);
}

void AppState::loadFingerprint()
{
    // The identity is cached by now, so this is quick; it still stays off the
    // main thread, as a fresh identity would not be.
    QPointer<AppState> self(this);
    CertificateManager *certificates = m_certificateManager;
    m_fingerprintWorker = std::thread([self, certificates] {
        const QString fingerprint = certificates->ownFingerprint();
        // The queued call dies with this object; the pointer is only read on
        // the main thread.
        QMetaObject::invokeMethod(
            self.data(),
            [self, fingerprint] {
                if (self)
                    self->publishFingerprint(fingerprint);
            },
            Qt::QueuedConnection);
    });
    pthread_setname_np(m_fingerprintWorker.native_handle(), "pd-fingerprint");
}

void AppState::publishFingerprint(const QString &fingerprint)
{
    if (fingerprint == m_fingerprint)
        return;
    m_fingerprint = fingerprint;
    Q_EMIT fingerprintChanged(m_fingerprint);
    Q_EMIT changed();
}

MulticastService::DeviceAnnouncement AppState::announcement() const
{
    MulticastService::DeviceAnnouncement announcement;
    announcement.type = MulticastService::DeviceAnnouncement::announcementType();
    announcement.alias = m_computerName();
    announcement.deviceModel = m_hardwareModel();
    announcement.deviceType = QStringLiteral("desktop");
    announcement.platform = QStringLiteral("macos");
    // Never ours to vouch for: trust comes from the handshake alone.
    announcement.fingerprint = QString();
    announcement.port = 53317;
    announcement.protocol = QStringLiteral("https");
    announcement.version = QStringLiteral("2.0");
    announcement.features = {QStringLiteral("wifi"), QStringLiteral("resume")};
    announcement.addresses = {};
    return announcement;
}

void AppState::start()
{
    if (m_isRunning)
        return;
    m_multicastService->start(announcement());
    // Also after a failed socket: discovery is not tried again in this run.
    m_isRunning = true;
    Q_EMIT isRunningChanged(true);
    Q_EMIT changed();
}
