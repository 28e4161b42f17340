#pragma once

#include "devices/multicastservice.h"
#include "foundation/applogger.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// What ends a connection from outside, watched while a phone is connected: a
// phone that withdrew its trust (a 403 on the connection's client), a
// certificate at the phone's address that is not the one the client is
// pinned to, and the phone's goodbye.
//
// Strategy: only the connection's own client speaks for the connected phone;
// notifications about any other client (a version probe of another phone, a
// client kept from an earlier connection) are ignored. A goodbye is a UDP
// datagram whose source anybody on the network can forge, so it is only a
// hint: one heartbeat on the pinned client confirms it, one confirmation at a
// time, and stop() drops the one under way. What each end means is the
// connection's business: it listens to the past-tense signals.
class ConnectionWatch final : public QObject
{
    Q_OBJECT

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;
    using LogSink = std::function<void(LogCategory, LogLevel, const QString &,
                                       const std::optional<LogContext> &)>;

    explicit ConnectionWatch(LogSink log, QObject *parent = nullptr);
    ~ConnectionWatch() override;

    // Watches the connected phone and its pinned client; the goodbyes come
    // from `multicast` when given.
    void start(std::shared_ptr<TransferClient> client, const DiscoveredDevice &phone,
               MulticastService *multicast);
    // The connection is over or replaced.
    void stop();

Q_SIGNALS:
    // A 403: the phone no longer trusts this computer.
    void trustRevoked();
    // Whatever answers at the phone's address is not the paired phone.
    void certificateChanged(const QString &alias);
    // The phone said goodbye and no longer answers.
    void goodbyeConfirmed(const QString &alias);

private:
    using DeviceInfo = TransferClient::DeviceInfo;

    bool isOurs(TransferClient *client) const;
    void handleGoodbye(const QString &address, int port);
    QCoro::Task<> runGoodbyeCheck(std::shared_ptr<TransferClient> client, CancellationToken token);
    void finishGoodbyeCheck(const ClientResult<DeviceInfo> &result);
    void log(LogCategory category, LogLevel level, const QString &message,
             const LogContext &context = {}) const;

    const LogSink m_log;
    std::shared_ptr<TransferClient> m_client;
    std::optional<DiscoveredDevice> m_phone;
    QMetaObject::Connection m_trustRevokedObserver;
    QMetaObject::Connection m_pinMismatchObserver;
    QMetaObject::Connection m_goodbyeObserver;
    TaskHandle m_goodbyeCheck;
};
