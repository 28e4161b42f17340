#pragma once

#include "devices/multicastservice.h"
#include "foundation/applogger.h"
#include "session/client/transferclient.h"
#include "session/connection/connectionalert.h"
#include "session/connection/connectionattempt.h"
#include "session/connection/connectionphase.h"
#include "session/connection/heartbeat.h"
#include "session/connection/pairingflow.h"
#include "session/connection/phoneclientfactory.h"
#include "session/connection/phoneprobes.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class ConnectionWatch;

// The connection of one window: at most one connected phone with its pinned
// client, the attempt under way, the alert after a failed attempt, and the
// status messages. The attempt and its trust verdict, what ends a connection
// from outside, the pairing flow, the heartbeat and the probes of the listed
// phones are objects of their own; this class ties them together. A verdict
// of the attempt or a pairing that succeeds connects here, a heartbeat that
// gives up or a watched end disconnects here, and a failed attempt holds its
// phone back.
//
// Phases: the connected phone and the attempt under way are one `Phase`
// (ConnectionPhase); an attempt does not end the connection it may replace.
// Each step is taken whole before any change signal, so no handler sees half
// a step.
//
// Strategy: every operation is called on the main thread and returns at once;
// the parts report in past-tense signals on the main thread, and each handler
// here takes one whole step. The published client is pinned to the
// fingerprint that passed the trust check, and every revocation uses it,
// never the fingerprint a phone announces by multicast (anyone on the network
// can announce anything).
class ConnectionState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString connectedDeviceAppVersion READ connectedDeviceAppVersion NOTIFY
                   connectedDeviceAppVersionChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    Q_PROPERTY(QStringList statusMessages READ statusMessages NOTIFY statusMessagesChanged)

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;
    using ConnectionHealth = Heartbeat::Health;
    using ConnectionAlert = ::ConnectionAlert;

    using Phase = ConnectionPhase::Phase;

    using LogSink = std::function<void(LogCategory, LogLevel, const QString &,
                                       const std::optional<LogContext> &)>;

    struct Options
    {
        std::chrono::milliseconds heartbeatInterval{2000};
        // The limit of the first information request of a connection or a
        // pairing, and of the pair request.
        std::chrono::milliseconds connectionTimeout{10000};
        // How long a phone's buttons are held back after a failed request.
        std::chrono::milliseconds connectionCooldown{15000};
        // Wall time of the hold-backs and pairings; default: the current UTC time.
        std::function<QDateTime()> now;
        // The clients' options; an unset identity is the application
        // state's (the shared certificate manager's without one).
        TransferClient::Options client;
        // Default: the shared logger of each category.
        LogSink log;
    };

    static constexpr qsizetype maxStatusMessages = 51;

    explicit ConnectionState(QObject *parent = nullptr);
    explicit ConnectionState(Options options, QObject *parent = nullptr);
    ~ConnectionState() override;

    // Set by the window when it is first shown. Without it nothing is paired
    // or trusted.
    AppState *appState() const;
    void setAppState(AppState *appState);

    // Published state. The fields of the phone are set only while one is
    // connected, the attempt's id only while one is under way.
    Phase phase() const { return m_phase.phase(); }
    const std::optional<DiscoveredDevice> &connectedDevice() const { return m_phase.device(); }
    QString connectedDeviceAppVersion() const { return m_phase.appVersion(); }
    // Pinned to the fingerprint that passed the trust check; shared with the
    // panes and the transfer engine.
    const std::shared_ptr<TransferClient> &transferClient() const { return m_phase.client(); }
    bool isConnecting() const { return m_phase.hasAttempt(); }
    const std::optional<QString> &connectingDeviceId() const { return m_phase.attemptId(); }
    // The heartbeat of the connected phone: its health and whether it is
    // reconnecting, with their own change signals, and the running batch
    // the window tells it about.
    Heartbeat &heartbeat() const { return *m_heartbeat; }
    QStringList statusMessages() const { return m_statusMessages; }
    // The pairing flow; a confirmed pairing connects.
    PairingFlow &pairing() const { return *m_pairing; }
    // The listed phones' version notes and hold-backs.
    PhoneProbes &probes() const { return *m_probes; }
    const std::optional<ConnectionAlert> &connectionError() const { return m_connectionError; }

    bool isConnected() const { return m_phase.hasPhone(); }

    // What the status panel sets back.
    void clearConnectionError() { setConnectionError(std::nullopt); }

    // Starts an attempt to connect to a trusted phone; an attempt still
    // under way is abandoned. Does not look at the hold-back.
    void connect(const DiscoveredDevice &phone);
    void disconnect();
    // Forgets the connected phone's trust and disconnects.
    void handleTrustRemoved();

    void addStatusMessage(const QString &text);

Q_SIGNALS:
    // A phone passed the trust checks and is now the connected one.
    void connected();
    void connectedDeviceChanged();
    void connectedDeviceAppVersionChanged();
    void transferClientChanged();
    void isConnectingChanged();
    void connectingDeviceIdChanged();
    void statusMessagesChanged();
    void connectionErrorChanged();

private:
    using Verdict = ConnectionAttempt::Verdict;

    // What each part's report means for the connection (connectionstate.cpp).
    void handleVerdict(const Verdict &verdict);
    void handleUntrustedServerCertificate(const DiscoveredDevice &phone);
    void handlePhoneDistrust(const DiscoveredDevice &phone, const QString &handshakeFingerprint);
    void didConnect(std::shared_ptr<TransferClient> client, const DiscoveredDevice &phone,
                    const TransferClient::DeviceInfo &info);
    void handleConnectFailure(const DiscoveredDevice &phone,
                              const ConnectionAttempt::Failure &failure);
    void handleCertificateChanged(const QString &alias);
    void handleConnectionLost();

    // Signals each published field of the phase that a step really changed,
    // in a fixed order, once the whole step is taken.
    void publish(ConnectionPhase::Changes changes);

    void setConnectionError(std::optional<ConnectionAlert> alert);

    void log(LogCategory category, LogLevel level, const QString &message,
             const LogContext &context = {}) const;

    const Options m_options;
    QPointer<AppState> m_appState;
    PhoneClientFactory m_clients;

    ConnectionPhase m_phase;
    QStringList m_statusMessages;
    std::optional<ConnectionAlert> m_connectionError;

    ConnectionAttempt *m_attempt = nullptr;
    ConnectionWatch *m_watch = nullptr;
    PairingFlow *m_pairing = nullptr;
    PhoneProbes *m_probes = nullptr;
    Heartbeat *m_heartbeat = nullptr;
};
