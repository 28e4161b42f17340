// What ends a connection of ConnectionState: the heartbeat's verdict, the
// phone's goodbye, a phone that withdrew its trust, and a certificate at the
// phone's address that is not the one the client is pinned to.
//
// Only the connection's own client speaks for the connected phone. A goodbye
// is a UDP datagram whose source anybody on the network can forge, so it is
// only a hint: one heartbeat on the pinned client confirms it before the
// connection ends.

#include "session/connectionstate.h"

#include "devices/appstate.h"
#include "devices/pinnedcertdelegate.h"
#include "devices/truststore.h"
#include "session/transferclientnotifications.h"

void ConnectionState::addObservers()
{
    TransferClientNotifications &notifications = TransferClientNotifications::instance();
    m_trustRevokedObserver = QObject::connect(
        &notifications, &TransferClientNotifications::trustRevoked, this,
        [this](TransferClient *client) { handleTrustRevokedNotification(client); });
    m_pinMismatchObserver =
        QObject::connect(&notifications, &TransferClientNotifications::pinMismatchDetected, this,
                         [this](TransferClient *client) { handlePinMismatchNotification(client); });
    if (m_appState) {
        m_goodbyeObserver = QObject::connect(
            &m_appState->multicastService(), &MulticastService::deviceGoodbye, this,
            [this](const QString &address, int port) { handleDeviceGoodbye(address, port); });
    }
}

void ConnectionState::removeObservers()
{
    QObject::disconnect(m_trustRevokedObserver);
    QObject::disconnect(m_pinMismatchObserver);
    QObject::disconnect(m_goodbyeObserver);
    m_trustRevokedObserver = {};
    m_pinMismatchObserver = {};
    m_goodbyeObserver = {};
}

void ConnectionState::handleTrustRevokedNotification(TransferClient *client)
{
    // A 403 to a version probe of another phone, or to a client kept from an
    // earlier connection, says nothing about this one.
    if (!isConnected() || client != m_transferClient.get())
        return;
    log(LogCategory::security, LogLevel::warn, QStringLiteral("403 trust revocation detected"),
        {{QStringLiteral("device"), m_connectedDevice->alias}});
    handleTrustRemoved();
}

void ConnectionState::handlePinMismatchNotification(TransferClient *client)
{
    if (!isConnected() || client != m_transferClient.get())
        return;
    // Whatever answers at the phone's address now is not the paired phone.
    // Its trust stays: the paired phone did nothing, and a stranger must not
    // be able to make this computer forget it.
    const QString alias = m_connectedDevice->alias;
    log(LogCategory::security, LogLevel::error,
        QStringLiteral("Connected device presented another certificate — disconnecting"),
        {{QStringLiteral("device"), alias}});
    disconnect();
    setConnectionError(ConnectionAlert{ConnectionAlert::Kind::security, alias});
    addStatusMessage(QStringLiteral("⚠️ Security: ") + alias +
                     QStringLiteral(" presented a different certificate — possible MITM attack"));
}

void ConnectionState::handleDeviceGoodbye(const QString &address, int port)
{
    if (!isConnected())
        return;
    if (address != m_connectedDevice->address || port != m_connectedDevice->port)
        return;
    // One confirmation at a time; a cancelled one belongs to an ended connection.
    if (m_goodbyeCheck.isRunning() && !m_goodbyeCheck.isCancellationRequested())
        return;
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Connected device sent goodbye"),
        {{QStringLiteral("device"), m_connectedDevice->alias}});
    std::shared_ptr<TransferClient> client = m_transferClient;
    m_goodbyeCheck = TaskHandle::start([this, client](CancellationToken token) {
        return runGoodbyeCheck(client, std::move(token));
    });
}

QCoro::Task<> ConnectionState::runGoodbyeCheck(std::shared_ptr<TransferClient> client,
                                               CancellationToken token)
{
    QPointer<ConnectionState> self(this);
    const ClientResult<DeviceInfo> result = co_await client->heartbeat(token);
    if (!self)
        co_return;
    // An answer about a connection that has ended or been replaced meanwhile
    // says nothing about the current one.
    if (token.isCancelled() || client != m_transferClient || !m_connectedDevice) {
        log(LogCategory::connection, LogLevel::debug,
            QStringLiteral("Goodbye check outlived its connection"));
        co_return;
    }
    finishGoodbyeCheck(result);
}

void ConnectionState::finishGoodbyeCheck(const ClientResult<DeviceInfo> &result)
{
    const QString alias = m_connectedDevice->alias;
    if (result.ok()) {
        log(LogCategory::security, LogLevel::warn,
            QStringLiteral("Goodbye not confirmed: the connected device still answers"),
            {{QStringLiteral("device"), alias}});
        return;
    }
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Goodbye confirmed"),
        {{QStringLiteral("device"), alias},
         {QStringLiteral("error"), result.error().description()}});
    addStatusMessage(alias + QStringLiteral(" went offline"));
    disconnect();
}

void ConnectionState::handleTrustRemoved()
{
    if (!m_connectedDevice || !m_appState) {
        disconnect();
        return;
    }
    const QString alias = m_connectedDevice->alias;
    // The fingerprint that passed the trust check, which the published
    // client is pinned to; the announced one is anybody's to forge.
    const std::optional<QString> pinned =
        m_transferClient ? m_transferClient->tlsDelegate()->expectedFingerprint() : std::nullopt;
    if (pinned && !pinned->isEmpty())
        m_appState->trustStore().revoke(*pinned);
    log(LogCategory::security, LogLevel::info, QStringLiteral("Removed trust for unpaired device"),
        {{QStringLiteral("device"), alias},
         {QStringLiteral("fingerprint"), stringPrefix(pinned.value_or(QString()), 20)}});
    disconnect();
    // A withdrawn trust is a security event the user must see, not only a
    // line among the status messages.
    setConnectionError(ConnectionAlert{ConnectionAlert::Kind::security, alias});
    addStatusMessage(alias + QStringLiteral(" removed this computer from paired devices"));
}

void ConnectionState::handleConnectionLost()
{
    const std::optional<DiscoveredDevice> lost = m_connectedDevice;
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
