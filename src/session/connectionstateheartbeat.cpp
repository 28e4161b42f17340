// The heartbeat of ConnectionState: one information request per period on the
// client's heartbeat session, the health it drives, and the lost connection.

#include "session/connectionstate.h"

#include "devices/appstate.h"

#include <QTimer>

#include <algorithm>

void ConnectionState::startHeartbeat()
{
    stopHeartbeat();
    m_consecutiveHeartbeatFailures = 0;
    m_heartbeatInFlight = false;
    setConnectionHealth(ConnectionHealth::good);
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Heartbeat started"),
        {{QStringLiteral("interval"),
          std::chrono::duration<double>(m_options.heartbeatInterval).count()},
         {QStringLiteral("maxFailures"), maxHeartbeatFailures}});
    // The first tick comes one period after the start.
    m_heartbeatTimer->start();
}

void ConnectionState::stopHeartbeat()
{
    if (m_heartbeatTimer->isActive())
        log(LogCategory::connection, LogLevel::debug, QStringLiteral("Heartbeat stopped"));
    m_heartbeatTimer->stop();
    // Its answer would speak of a connection that is over.
    m_heartbeatTask.cancel();
}

void ConnectionState::heartbeatTick()
{
    std::shared_ptr<TransferClient> client = m_transferClient;
    // A request slower than the period is not overlapped: the tick is skipped.
    if (!client || m_heartbeatInFlight)
        return;
    m_heartbeatInFlight = true;
    m_heartbeatTask = TaskHandle::start(
        [this, client](CancellationToken token) { return runHeartbeat(client, std::move(token)); });
}

QCoro::Task<> ConnectionState::runHeartbeat(std::shared_ptr<TransferClient> client,
                                            CancellationToken token)
{
    QPointer<ConnectionState> self(this);
    const ClientResult<DeviceInfo> result = co_await client->heartbeat(token);
    // Only the published client's answers count: one that arrives after a
    // disconnect or after a newer connection took over is dropped.
    if (!self || token.isCancelled() || client != m_transferClient)
        co_return;
    if (result.ok())
        handleHeartbeatSuccess(result.value());
    else
        handleHeartbeatFailure(result.error());
}

void ConnectionState::handleHeartbeatSuccess(const DeviceInfo &reply)
{
    m_heartbeatInFlight = false;
    m_consecutiveHeartbeatFailures = 0;
    setConnectionHealth(ConnectionHealth::good);
    if (m_isReconnecting) {
        const QString alias =
            m_connectedDevice ? m_connectedDevice->alias : QStringLiteral("device");
        setIsReconnecting(false);
        log(LogCategory::connection, LogLevel::info, QStringLiteral("Reconnected"),
            {{QStringLiteral("device"), alias}});
        addStatusMessage(QStringLiteral("Reconnected to ") + alias);
    }
    if (reply.trusted == false) {
        log(LogCategory::security, LogLevel::warn,
            QStringLiteral("Phone revoked trust — disconnecting"),
            {{QStringLiteral("device"),
              m_connectedDevice ? m_connectedDevice->alias : QStringLiteral("unknown")}});
        handleTrustRemoved();
    }
}

void ConnectionState::handleHeartbeatFailure(const ClientError &error)
{
    m_heartbeatInFlight = false;
    if (!m_isReconnecting) {
        setIsReconnecting(true);
        log(LogCategory::connection, LogLevel::info, QStringLiteral("Reconnecting"),
            {{QStringLiteral("device"),
              m_connectedDevice ? m_connectedDevice->alias : QStringLiteral("unknown")},
             {QStringLiteral("duringTransfer"), m_isTransferActive}});
    }
    // A batch keeps the connection busy and may slow its answers: nothing is
    // counted, and a count from before the batch carries over.
    if (m_isTransferActive) {
        log(LogCategory::connection, LogLevel::debug,
            QStringLiteral("Heartbeat failed during transfer (suppressed)"),
            {{QStringLiteral("error"), error.description()}});
        return;
    }
    const int failures = ++m_consecutiveHeartbeatFailures;
    log(LogCategory::connection, LogLevel::warn, QStringLiteral("Heartbeat failed"),
        {{QStringLiteral("failures"), failures},
         {QStringLiteral("max"), maxHeartbeatFailures},
         {QStringLiteral("error"), error.description()}});
    if (failures < maxHeartbeatFailures) {
        setConnectionHealth(failures == 1 ? ConnectionHealth::warning : ConnectionHealth::critical);
        return;
    }

    const std::optional<DiscoveredDevice> lost = m_connectedDevice;
    setConnectionHealth(ConnectionHealth::good);
    setIsReconnecting(false);
    addStatusMessage(QStringLiteral("Lost connection to ") +
                     (lost ? lost->alias : QStringLiteral("device")));
    disconnect();
    if (lost && m_appState) {
        // The phone is listed again with its next announcement.
        MulticastService &multicast = m_appState->multicastService();
        QList<DiscoveredDevice> devices = multicast.discoveredDevices();
        const qsizetype removed = devices.removeIf([&lost](const DiscoveredDevice &device) {
            return device.address == lost->address && device.port == lost->port;
        });
        if (removed > 0)
            multicast.setDiscoveredDevices(devices);
    }
}
