#pragma once

#include "devices/multicastservice.h"
#include "devices/pairingclient.h"
#include "devices/truststore.h"
#include "foundation/applogger.h"
#include "platform/taskhandle.h"
#include "session/transferclient.h"
#include "session/transfermanifeststore.h"
#include "wire/transfermanifest.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class QTimer;

// The connection model of one window: at most one connected phone with its
// pinned client, the attempt under way, the alert after a failed attempt, the
// per-phone hold-back, the version notes of the listed phones, the pairing
// flow, the heartbeat that keeps a connection alive, and the interrupted
// folder transfer found after a connection.
//
// Strategy: every operation is called on the main thread and returns at once;
// the network work runs as main-thread coroutines over TransferClient and
// PairingClient (whose sockets live on the HTTP layer's thread), each owned
// by a TaskHandle so that a newer attempt or the state's death cancels it.
// After every co_await a coroutine re-checks that the state still exists and
// that its result is still wanted: an attempt carries a generation number,
// and a heartbeat result counts only while its client is the published one.
// Published fields change only through one setter each, which signals only
// real changes.
//
// Trust: a connection proceeds only when the certificate its first request
// saw is trusted and, when the phone's announcement names a fingerprint, is
// that one, so one paired phone cannot stand in for another; the name shown
// for it is the one its trusted record gives. The published client is then
// pinned to that fingerprint, and every revocation uses it, never the
// fingerprint a phone announces by multicast (anyone on the network can
// announce anything). A goodbye is confirmed by a heartbeat before it ends
// the connection, and a certificate that is not the pinned one ends it with
// a security alert.
class ConnectionState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString connectedDeviceAppVersion READ connectedDeviceAppVersion NOTIFY
                   connectedDeviceAppVersionChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    Q_PROPERTY(bool isReconnecting READ isReconnecting NOTIFY isReconnectingChanged)
    Q_PROPERTY(bool showResumeDialog READ showResumeDialog NOTIFY showResumeDialogChanged)
    Q_PROPERTY(bool isPairingInProgress READ isPairingInProgress NOTIFY isPairingInProgressChanged)
    Q_PROPERTY(int pairingExpiresIn READ pairingExpiresIn NOTIFY pairingExpiresInChanged)
    Q_PROPERTY(bool showPinEntry READ showPinEntry NOTIFY showPinEntryChanged)
    Q_PROPERTY(bool waitingForApproval READ waitingForApproval NOTIFY waitingForApprovalChanged)
    Q_PROPERTY(bool showPairingRejected READ showPairingRejected NOTIFY showPairingRejectedChanged)
    Q_PROPERTY(QStringList statusMessages READ statusMessages NOTIFY statusMessagesChanged)

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;

    enum class ConnectionHealth : quint8 { good, warning, critical };
    Q_ENUM(ConnectionHealth)

    // What the status panel shows after a failed attempt, with one "OK".
    struct ConnectionAlert
    {
        enum class Kind : quint8 { security, timeout, unreachable };

        Kind kind = Kind::unreachable;
        QString deviceAlias;

        QString title() const;
        QString message() const;

        friend bool operator==(const ConnectionAlert &, const ConnectionAlert &) = default;
    };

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
        // Wall time of connectionCooldownEnd; default: the current UTC time.
        std::function<QDateTime()> now;
        // The clients' options; an unset identity is the application
        // state's (the shared certificate manager's without one).
        TransferClient::Options client;
        // Folder of the interrupted-transfer records; default: the user's.
        std::optional<QString> manifestDirectory;
        // Default: the shared logger of each category.
        LogSink log;
    };

    static constexpr int maxHeartbeatFailures = 3;
    static constexpr qsizetype maxStatusMessages = 51;
    // The URL error codes of a failed first request that mean the TLS check
    // failed rather than the phone being away.
    static QList<int> tlsFailureCodes();

    explicit ConnectionState(QObject *parent = nullptr);
    explicit ConnectionState(Options options, QObject *parent = nullptr);
    ~ConnectionState() override;

    // Set by the window when it is first shown. Without it nothing is paired
    // or trusted.
    AppState *appState() const;
    void setAppState(AppState *appState);

    // Published state.
    const std::optional<DiscoveredDevice> &connectedDevice() const { return m_connectedDevice; }
    QString connectedDeviceAppVersion() const { return m_connectedDeviceAppVersion; }
    // Pinned to the fingerprint that passed the trust check; shared with the
    // panes and the transfer engine.
    const std::shared_ptr<TransferClient> &transferClient() const { return m_transferClient; }
    bool isConnecting() const { return m_isConnecting; }
    const std::optional<QString> &connectingDeviceId() const { return m_connectingDeviceId; }
    ConnectionHealth connectionHealth() const { return m_connectionHealth; }
    bool isReconnecting() const { return m_isReconnecting; }
    const std::optional<TransferManifest> &pendingResume() const { return m_pendingResume; }
    bool showResumeDialog() const { return m_showResumeDialog; }
    bool isPairingInProgress() const { return m_isPairingInProgress; }
    const std::optional<DiscoveredDevice> &pairingDevice() const { return m_pairingDevice; }
    const std::optional<QString> &pairingError() const { return m_pairingError; }
    const std::optional<QString> &pairingPin() const { return m_pairingPin; }
    int pairingExpiresIn() const { return m_pairingExpiresIn; }
    bool showPinEntry() const { return m_showPinEntry; }
    bool waitingForApproval() const { return m_waitingForApproval; }
    bool showPairingRejected() const { return m_showPairingRejected; }
    QStringList statusMessages() const { return m_statusMessages; }
    // By phone id ("address:port").
    QMap<QString, QString> versionErrors() const { return m_versionErrors; }
    // By phone id: until when new attempts to that phone are held back. An
    // entry whose instant has passed holds nothing back.
    QMap<QString, QDateTime> connectionCooldownEnd() const { return m_connectionCooldownEnd; }
    const std::optional<ConnectionAlert> &connectionError() const { return m_connectionError; }

    // Written by the window: a transfer batch runs. Not published.
    bool isTransferActive() const { return m_isTransferActive; }
    void setTransferActive(bool active) { m_isTransferActive = active; }

    bool isConnected() const { return m_connectedDevice && m_transferClient; }

    // What the status panel sets back.
    void clearConnectionError() { setConnectionError(std::nullopt); }
    void removeConnectionCooldown(const QString &deviceId);
    void clearPairingRejected() { setShowPairingRejected(false); }

    // Probes a listed phone's version for its row; keeps the note in versionErrors.
    void checkVersion(const DiscoveredDevice &phone);
    // Starts an attempt to connect to a trusted phone; an attempt still
    // under way is abandoned. Does not look at the hold-back.
    void connect(const DiscoveredDevice &phone);
    void disconnect();
    // Forgets the connected phone's trust and disconnects.
    void handleTrustRemoved();

    // The pairing flow.
    void pair(const DiscoveredDevice &phone);
    void confirmPairing(const QString &pin);
    void cancelPairing();

    void startHeartbeat();
    void stopHeartbeat();

    void addStatusMessage(const QString &text);

    void checkForInterruptedTransfer();
    // The user declined to resume: the record is removed.
    void cancelInterruptedTransfer();
    // The user chose to resume: the question closes, the record stays pending
    // until the resumed batch has moved every file.
    void closeResumeDialog() { setShowResumeDialog(false); }

Q_SIGNALS:
    void connectedDeviceChanged();
    void connectedDeviceAppVersionChanged();
    void transferClientChanged();
    void isConnectingChanged();
    void connectingDeviceIdChanged();
    void connectionHealthChanged();
    void isReconnectingChanged();
    void pendingResumeChanged();
    void showResumeDialogChanged();
    void isPairingInProgressChanged();
    void pairingDeviceChanged();
    void pairingErrorChanged();
    void pairingPinChanged();
    void pairingExpiresInChanged();
    void showPinEntryChanged();
    void waitingForApprovalChanged();
    void showPairingRejectedChanged();
    void statusMessagesChanged();
    void versionErrorsChanged();
    void connectionErrorChanged();
    void connectionCooldownEndChanged();

private:
    using DeviceInfo = TransferClient::DeviceInfo;
    using InfoResult = ClientResult<TransferClient::DeviceInfoReply>;

    // Connecting, disconnecting, the version probe (connectionstate.cpp).
    std::shared_ptr<TransferClient> makeClient(const DiscoveredDevice &phone,
                                               std::optional<QString> expectedFingerprint) const;
    static QCoro::Task<InfoResult> raceInfo(std::shared_ptr<TransferClient> client,
                                            std::chrono::milliseconds limit,
                                            CancellationToken token);
    QCoro::Task<> runConnect(std::shared_ptr<TransferClient> client, DiscoveredDevice phone,
                             quint64 generation, CancellationToken token);
    void finishConnect(const DiscoveredDevice &phone, const InfoResult &reply);
    void logIncompatible(const DiscoveredDevice &phone, const DeviceInfo &info);
    std::optional<TrustStore::TrustedDevice> trustedRecord(const QString &fingerprint) const;
    void handleUntrustedServerCertificate(const DiscoveredDevice &phone);
    void handlePhoneDistrust(const DiscoveredDevice &phone, const QString &handshakeFingerprint);
    void didConnect(std::shared_ptr<TransferClient> client, const DiscoveredDevice &phone,
                    const DeviceInfo &info);
    void handleConnectFailure(const DiscoveredDevice &phone, const ClientError &error);
    void holdBack(const QString &deviceId);
    QCoro::Task<> runVersionProbe(std::shared_ptr<TransferClient> client, QString deviceId,
                                  CancellationToken token);
    void applyVersionProbe(const QString &deviceId, const InfoResult &reply);

    // The ends of a connection from outside the heartbeat (connectionstatewatch.cpp).
    void addObservers();
    void removeObservers();
    void handleTrustRevokedNotification(TransferClient *client);
    void handlePinMismatchNotification(TransferClient *client);
    void handleDeviceGoodbye(const QString &address, int port);
    QCoro::Task<> runGoodbyeCheck(std::shared_ptr<TransferClient> client, CancellationToken token);
    void finishGoodbyeCheck(const ClientResult<DeviceInfo> &result);

    // Pairing (connectionstatepairing.cpp).
    QCoro::Task<> runPairRequest(DiscoveredDevice phone, quint64 generation,
                                 CancellationToken token);
    QCoro::Task<> runPairConfirm(DiscoveredDevice phone, QPointer<PairingClient> client,
                                 QString pin, quint64 generation, CancellationToken token);
    static QCoro::Task<> sendCancel(QPointer<PairingClient> client, QString host, int port,
                                    CancellationToken token);
    bool isCurrentPairing(quint64 generation) const;
    bool acceptPairingInfo(const DiscoveredDevice &phone, const InfoResult &info);
    void handlePairRequestResult(const DiscoveredDevice &phone, const QString &infoFingerprint,
                                 const PairingResult<PairingClient::Challenge> &result);
    void handlePairingError(const PairingError &error, const DiscoveredDevice &phone,
                            const QString &infoFingerprint);
    void pairingRequestFailed(bool timedOut, const QString &text, const DiscoveredDevice &phone);
    void handlePairConfirmResult(const DiscoveredDevice &phone,
                                 const PairingResult<QString> &result);
    void completePairing(const DiscoveredDevice &phone);
    void handlePairConfirmError(const PairingError &error, const DiscoveredDevice &phone);
    void handlePairConfirmFailure(const QString &text, const DiscoveredDevice &phone);

    // Heartbeat (connectionstateheartbeat.cpp).
    void heartbeatTick();
    QCoro::Task<> runHeartbeat(std::shared_ptr<TransferClient> client, CancellationToken token);
    void handleHeartbeatSuccess(const DeviceInfo &reply);
    void handleHeartbeatFailure(const ClientError &error);

    // Setters of the published fields: each signals only a real change.
    void setConnectedDevice(std::optional<DiscoveredDevice> device);
    void setConnectedDeviceAppVersion(const QString &version);
    void setTransferClient(std::shared_ptr<TransferClient> client);
    void setIsConnecting(bool connecting);
    void setConnectingDeviceId(std::optional<QString> id);
    void setConnectionHealth(ConnectionHealth health);
    void setIsReconnecting(bool reconnecting);
    void setPendingResume(std::optional<TransferManifest> manifest);
    void setShowResumeDialog(bool show);
    void setIsPairingInProgress(bool inProgress);
    void setPairingDevice(std::optional<DiscoveredDevice> device);
    void setPairingError(std::optional<QString> error);
    void setPairingPin(std::optional<QString> pin);
    void setPairingExpiresIn(int seconds);
    void setShowPinEntry(bool show);
    void setWaitingForApproval(bool waiting);
    void setShowPairingRejected(bool show);
    void setVersionErrors(const QMap<QString, QString> &errors);
    void setConnectionError(std::optional<ConnectionAlert> alert);
    void setConnectionCooldownEnd(const QMap<QString, QDateTime> &cooldowns);

    template <typename T> void publish(T &field, T value, void (ConnectionState::*changed)());

    void log(LogCategory category, LogLevel level, const QString &message,
             const LogContext &context = {}) const;
    QDateTime now() const;

    const Options m_options;
    QPointer<AppState> m_appState;
    TransferManifestStore m_manifests;

    std::optional<DiscoveredDevice> m_connectedDevice;
    QString m_connectedDeviceAppVersion;
    std::shared_ptr<TransferClient> m_transferClient;
    bool m_isConnecting = false;
    std::optional<QString> m_connectingDeviceId;
    ConnectionHealth m_connectionHealth = ConnectionHealth::good;
    bool m_isReconnecting = false;
    std::optional<TransferManifest> m_pendingResume;
    bool m_showResumeDialog = false;
    bool m_isPairingInProgress = false;
    std::optional<DiscoveredDevice> m_pairingDevice;
    std::optional<QString> m_pairingError;
    std::optional<QString> m_pairingPin;
    int m_pairingExpiresIn = 20;
    bool m_showPinEntry = false;
    bool m_waitingForApproval = false;
    bool m_showPairingRejected = false;
    QStringList m_statusMessages;
    QMap<QString, QString> m_versionErrors;
    std::optional<ConnectionAlert> m_connectionError;
    QMap<QString, QDateTime> m_connectionCooldownEnd;

    bool m_isTransferActive = false;

    // The running attempt; a result whose generation is not the latest is dropped.
    TaskHandle m_connectTask;
    quint64 m_connectGeneration = 0;
    // Observers of the connection, registered while connected.
    QMetaObject::Connection m_trustRevokedObserver;
    QMetaObject::Connection m_pinMismatchObserver;
    QMetaObject::Connection m_goodbyeObserver;
    // The heartbeat that confirms a goodbye of the connected phone.
    TaskHandle m_goodbyeCheck;
    // One probe per phone id; a new probe of the phone replaces the old one.
    std::map<QString, TaskHandle> m_versionProbes;

    // The pair request or confirm under way. Every pair, confirm and cancel
    // starts a new generation, so a late answer of an earlier step changes nothing.
    TaskHandle m_pairingTask;
    quint64 m_pairingGeneration = 0;
    // The phone fingerprint the shown code was computed from.
    std::optional<QString> m_pairingFingerprint;
    std::vector<TaskHandle> m_cancelRequests;

    QTimer *m_heartbeatTimer = nullptr;
    TaskHandle m_heartbeatTask;
    int m_consecutiveHeartbeatFailures = 0;
    bool m_heartbeatInFlight = false;
};
