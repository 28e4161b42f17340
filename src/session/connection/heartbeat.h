#pragma once

#include "foundation/applogger.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// Keeps a connection alive: one information request per period on the
// connected client's heartbeat session, the health its answers drive, the
// "reconnecting" flag while they fail, and the verdict that the connection
// is lost after too many failures in a row.
//
// Strategy: one QTimer ticks; a request slower than the period is not
// overlapped, the tick is skipped. Only the answers of the client it was
// started with count, and stop() drops the one under way, so an answer about
// a connection that is over changes nothing. While a transfer batch keeps
// the connection busy, failures raise the flag but are not counted. What a
// lost or distrusted connection means is the connection's business: it
// listens to the past-tense signals.
class Heartbeat final : public QObject
{
    Q_OBJECT

public:
    enum class Health : quint8 { good, warning, critical };
    Q_ENUM(Health)

    using LogSink = std::function<void(LogCategory, LogLevel, const QString &,
                                       const std::optional<LogContext> &)>;

    static constexpr int maxFailures = 3;

    Heartbeat(std::chrono::milliseconds interval, LogSink log, QObject *parent = nullptr);
    ~Heartbeat() override;

    Health health() const { return m_health; }
    bool isReconnecting() const { return m_isReconnecting; }

    // Beats on the client of the connected phone, one period from now.
    void start(std::shared_ptr<TransferClient> client, const QString &alias);
    // Stops beating and ends "reconnecting"; the connection is over or replaced.
    void stop();

    // A transfer batch runs: failures are not counted.
    bool isTransferActive() const { return m_isTransferActive; }
    void setTransferActive(bool active) { m_isTransferActive = active; }

Q_SIGNALS:
    void healthChanged();
    void isReconnectingChanged();

    void reconnected(const QString &alias);
    // The phone answered that it no longer trusts this computer.
    void trustWithdrawn();
    void connectionLost();

private:
    using DeviceInfo = TransferClient::DeviceInfo;

    void tick();
    QCoro::Task<> run(std::shared_ptr<TransferClient> client, CancellationToken token);
    void handleSuccess(const DeviceInfo &reply);
    void handleFailure(const ClientError &error);
    void setHealth(Health health);
    void setReconnecting(bool reconnecting);
    void log(LogCategory category, LogLevel level, const QString &message,
             const LogContext &context = {}) const;

    const std::chrono::milliseconds m_interval;
    const LogSink m_log;
    QTimer *m_timer = nullptr;
    std::shared_ptr<TransferClient> m_client;
    QString m_alias;
    TaskHandle m_task;
    int m_failures = 0;
    bool m_inFlight = false;
    bool m_isTransferActive = false;
    Health m_health = Health::good;
    bool m_isReconnecting = false;
};
