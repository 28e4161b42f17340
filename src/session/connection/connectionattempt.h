#pragma once

#include "devices/multicastservice.h"
#include "devices/truststore.h"
#include "foundation/applogger.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"
#include "session/connection/connectionalert.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppState;

// One attempt to connect to a trusted phone and the verdict on it: the first
// information request under a time limit, the phone's app version, and the
// trust of the certificate that request's own handshake saw.
//
// Strategy: one attempt at a time, a main-thread coroutine owned by a
// TaskHandle; a newer attempt abandons the one under way, and a result whose
// generation is not the latest is dropped. The verdict is a value, handed
// over in one signal; what it means for the connection (its phase, the
// alert, the hold-back, the pairing that follows a withdrawn trust) is the
// connection's business.
//
// Trust: the attempt succeeds only when the observed certificate is in the
// trust store and, when the phone's announcement names a fingerprint, is that
// one, so one paired phone cannot stand in for another. The client it hands
// over is pinned to that fingerprint, and the phone is shown by the name its
// trusted record gives. Nothing the phone says about itself decides.
class ConnectionAttempt final : public QObject
{
    Q_OBJECT

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;
    using DeviceInfo = TransferClient::DeviceInfo;
    using LogSink = std::function<void(LogCategory, LogLevel, const QString &,
                                       const std::optional<LogContext> &)>;

    struct Environment
    {
        // The limit of the first information request.
        std::chrono::milliseconds timeout{10000};
        // A client for the phone, pinned to the given fingerprint or to nothing.
        std::function<std::shared_ptr<TransferClient>(const DiscoveredDevice &,
                                                      std::optional<QString>)>
            makeClient;
        LogSink log;
    };

    // Why an attempt failed: the alert it raises, its log line and its
    // status message.
    struct Failure
    {
        ConnectionAlert::Kind kind = ConnectionAlert::Kind::unreachable;
        LogCategory category = LogCategory::connection;
        QString logMessage;
        LogContext context;
        QString status;
    };

    struct Verdict
    {
        enum class Kind : quint8 {
            connected,    // `client` pinned, `phone` under its trusted name, `info`
            incompatible, // `note` says which app is too old
            untrusted,    // the certificate is not trusted, or not the announced one
            distrusted,   // the phone no longer trusts this computer; `fingerprint` its own
            failed,       // the request failed: `failure`
        };

        Kind kind = Kind::failed;
        DiscoveredDevice phone;
        std::shared_ptr<TransferClient> client;
        DeviceInfo info;
        QString note;
        QString fingerprint;
        Failure failure;
    };

    // The URL error codes of a failed first request that mean the TLS check
    // failed rather than the phone being away.
    static QList<int> tlsFailureCodes();

    explicit ConnectionAttempt(Environment environment, QObject *parent = nullptr);
    ~ConnectionAttempt() override;

    // Without it nothing is trusted.
    void setAppState(AppState *appState);

    // Starts an attempt; one still under way is abandoned.
    void start(const DiscoveredDevice &phone);

Q_SIGNALS:
    void decided(const ConnectionAttempt::Verdict &verdict);

private:
    using InfoResult = ClientResult<TransferClient::DeviceInfoReply>;

    static QCoro::Task<InfoResult> raceInfo(std::shared_ptr<TransferClient> client,
                                            std::chrono::milliseconds limit,
                                            CancellationToken token);
    QCoro::Task<> run(std::shared_ptr<TransferClient> client, DiscoveredDevice phone,
                      quint64 generation, CancellationToken token);
    Verdict judge(const DiscoveredDevice &phone, const InfoResult &reply) const;
    Failure failure(const DiscoveredDevice &phone, const ClientError &error) const;
    std::optional<TrustStore::TrustedDevice> trustedRecord(const QString &fingerprint) const;
    void logIncompatible(const DiscoveredDevice &phone, const DeviceInfo &info) const;
    void log(LogCategory category, LogLevel level, const QString &message,
             const LogContext &context = {}) const;

    const Environment m_environment;
    QPointer<AppState> m_appState;
    TaskHandle m_task;
    quint64 m_generation = 0;
};
