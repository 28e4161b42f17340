/*
 * Subscribes to the shared client notifications and, when given, to the multicast service, and
 * turns what they report about one connection into signals. start() stores the client and the
 * phone together and stop() clears them together, so the two are set or empty as a pair. The two
 * certificate and trust events are filtered by client and signalled at once. A goodbye takes a
 * longer path: matched by address and port, checked by a heartbeat in a coroutine, and signalled
 * only if that request fails. Signalling does not end the watch; that takes stop() or a new
 * start().
 */
#include "session/connection/connectionwatch.h"

#include "session/client/transferclientnotifications.h"

#include <QPointer>

ConnectionWatch::ConnectionWatch(LogSink log, QObject *parent)
    : QObject(parent)
    , m_log(std::move(log))
{
}

ConnectionWatch::~ConnectionWatch() = default;

void ConnectionWatch::start(std::shared_ptr<TransferClient> client, const DiscoveredDevice &phone,
                            MulticastService *multicast)
{
    // Without this, a second start() would leave the old observers connected and each event would
    // be signalled twice.
    stop();
    m_client = std::move(client);
    m_phone = phone;
    TransferClientNotifications &notifications = TransferClientNotifications::instance();
    m_trustRevokedObserver =
        QObject::connect(&notifications, &TransferClientNotifications::trustRevoked, this,
                         [this](TransferClient *client) {
                             // Passing this test also proves m_phone is set, which the dereference
                             // below relies on.
                             if (!isOurs(client))
                                 return;
                             log(LogCategory::security, LogLevel::warn,
                                 QStringLiteral("403 trust revocation detected"),
                                 {{QStringLiteral("device"), m_phone->alias}});
                             Q_EMIT trustRevoked();
                         });
    m_pinMismatchObserver = QObject::connect(
        &notifications, &TransferClientNotifications::pinMismatchDetected, this,
        [this](TransferClient *client) {
            if (!isOurs(client))
                return;
            // Copied because a slot may call stop(), which empties m_phone while the signal still
            // carries a reference to the alias.
            const QString alias = m_phone->alias;
            log(LogCategory::security, LogLevel::error,
                QStringLiteral("Connected device presented another certificate — disconnecting"),
                {{QStringLiteral("device"), alias}});
            Q_EMIT certificateChanged(alias);
        });
    // A null service only turns off the goodbyes; the two observers above work without it.
    if (multicast) {
        m_goodbyeObserver = QObject::connect(
            multicast, &MulticastService::deviceGoodbye, this,
            [this](const QString &address, int port) { handleGoodbye(address, port); });
    }
}

void ConnectionWatch::stop()
{
    // Disconnecting an empty handle does nothing, so this also holds on the first start() and when
    // called twice.
    QObject::disconnect(m_trustRevokedObserver);
    QObject::disconnect(m_pinMismatchObserver);
    QObject::disconnect(m_goodbyeObserver);
    m_trustRevokedObserver = {};
    m_pinMismatchObserver = {};
    m_goodbyeObserver = {};
    m_goodbyeCheck.cancel();
    m_client.reset();
    m_phone.reset();
}

bool ConnectionWatch::isOurs(TransferClient *client) const
{
    // The null test matters after stop(): a null argument would otherwise equal the empty m_client
    // and count as ours.
    return m_client && client == m_client.get();
}

void ConnectionWatch::handleGoodbye(const QString &address, int port)
{
    if (!m_phone || address != m_phone->address || port != m_phone->port)
        return;
    // One confirmation at a time; a cancelled one belongs to an ended connection.
    if (m_goodbyeCheck.isRunning() && !m_goodbyeCheck.isCancellationRequested())
        return;
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Connected device sent goodbye"),
        {{QStringLiteral("device"), m_phone->alias}});
    // The check holds its own share, so the client outlives a stop() during the request, and its
    // pointer later tells whether the connection was replaced.
    std::shared_ptr<TransferClient> client = m_client;
    m_goodbyeCheck = TaskHandle::start([this, client](CancellationToken token) {
        return runGoodbyeCheck(client, std::move(token));
    });
}

QCoro::Task<> ConnectionWatch::runGoodbyeCheck(std::shared_ptr<TransferClient> client,
                                               CancellationToken token)
{
    // The watch may be destroyed while the coroutine is suspended, so no member is touched until
    // this pointer has been tested.
    QPointer<ConnectionWatch> self(this);
    const ClientResult<DeviceInfo> result = co_await client->heartbeat(token);
    if (!self)
        co_return;
    // An answer about a connection that has ended or been replaced meanwhile
    // says nothing about the current one.
    if (token.isCancelled() || client != m_client || !m_phone) {
        log(LogCategory::connection, LogLevel::debug,
            QStringLiteral("Goodbye check outlived its connection"));
        co_return;
    }
    finishGoodbyeCheck(result);
}

void ConnectionWatch::finishGoodbyeCheck(const ClientResult<DeviceInfo> &result)
{
    const QString alias = m_phone->alias;
    // A success leaves the connection alone. An error of whatever kind, not just a timeout, counts
    // as confirmation.
    if (result.ok()) {
        log(LogCategory::security, LogLevel::warn,
            QStringLiteral("Goodbye not confirmed: the connected device still answers"),
            {{QStringLiteral("device"), alias}});
        return;
    }
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Goodbye confirmed"),
        {{QStringLiteral("device"), alias},
         {QStringLiteral("error"), result.error().description()}});
    Q_EMIT goodbyeConfirmed(alias);
}

void ConnectionWatch::log(LogCategory category, LogLevel level, const QString &message,
                          const LogContext &context) const
{
    // An empty context reaches the sink as nullopt. The sink is called untested, so it must hold a
    // callable.
    m_log(category, level, message,
          context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}
