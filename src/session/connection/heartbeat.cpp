/*
 * Polls the connected client on a timer and turns the answers into a health level, a reconnecting
 * flag and signals. Each tick() starts at most one run(), which drops outdated answers and passes
 * the rest to handleSuccess() or handleFailure(). Those two share the failure count, which a
 * success sets back to zero. The timer runs until stop(), so a listener that learns the connection
 * is lost or distrusted has to end the beat itself.
 */
#include "session/connection/heartbeat.h"

#include "platform/publish.h"

#include <QPointer>
#include <QTimer>

Heartbeat::Heartbeat(std::chrono::milliseconds interval, LogSink log, QObject *parent)
    : QObject(parent)
    , m_interval(interval)
    , m_log(std::move(log))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(m_interval);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
}

Heartbeat::~Heartbeat() = default;

void Heartbeat::start(std::shared_ptr<TransferClient> client, const QString &alias)
{
    stop();
    m_client = std::move(client);
    m_alias = alias;
    m_failures = 0;
    // A cancelled run() returns without clearing this flag. Left set from the previous connection,
    // it would make every later tick skip its request.
    m_inFlight = false;
    // stop() leaves the health as it was, so a level from the previous connection is cleared here.
    setHealth(Health::good);
    // The interval is logged in seconds: 2500 ms appears as 2.5.
    log(LogCategory::connection, LogLevel::info, QStringLiteral("Heartbeat started"),
        {{QStringLiteral("interval"), std::chrono::duration<double>(m_interval).count()},
         {QStringLiteral("maxFailures"), maxFailures}});
    // The first tick comes one period after the start.
    m_timer->start();
}

void Heartbeat::stop()
{
    // start() calls this too, so the line is logged only if a beat was really running.
    if (m_timer->isActive())
        log(LogCategory::connection, LogLevel::debug, QStringLiteral("Heartbeat stopped"));
    m_timer->stop();
    // Its answer would speak of a connection that is over.
    m_task.cancel();
    m_client.reset();
    setReconnecting(false);
}

void Heartbeat::tick()
{
    std::shared_ptr<TransferClient> client = m_client;
    // A request slower than the period is not overlapped: the tick is skipped.
    if (!client || m_inFlight)
        return;
    m_inFlight = true;
    m_task = TaskHandle::start(
        [this, client](CancellationToken token) { return run(client, std::move(token)); });
}

QCoro::Task<> Heartbeat::run(std::shared_ptr<TransferClient> client, CancellationToken token)
{
    // Guards against the object being destroyed during the request; it is tested before any member
    // is read.
    QPointer<Heartbeat> self(this);
    const ClientResult<DeviceInfo> result = co_await client->heartbeat(token);
    // Only the current client's answers count: one that arrives after a stop
    // or after a newer connection took over is dropped.
    if (!self || token.isCancelled() || client != m_client)
        co_return;
    if (result.ok())
        handleSuccess(result.value());
    else
        handleFailure(result.error());
}

void Heartbeat::handleSuccess(const DeviceInfo &reply)
{
    // Cleared on both outcomes, or the next tick would take this request for one still under way.
    m_inFlight = false;
    m_failures = 0;
    setHealth(Health::good);
    if (m_isReconnecting) {
        // The flag drops before the signal, so a slot asking isReconnecting() gets false.
        setReconnecting(false);
        log(LogCategory::connection, LogLevel::info, QStringLiteral("Reconnected"),
            {{QStringLiteral("device"), m_alias}});
        Q_EMIT reconnected(m_alias);
    }
    // A phone that answers but reports no trust is still a successful beat: count and health are
    // already reset when the signal goes out.
    if (reply.trusted == false) {
        log(LogCategory::security, LogLevel::warn,
            QStringLiteral("Phone revoked trust — disconnecting"),
            {{QStringLiteral("device"), m_alias}});
        Q_EMIT trustWithdrawn();
    }
}

void Heartbeat::handleFailure(const ClientError &error)
{
    m_inFlight = false;
    // Raised by the first failure, also during a transfer; further failures in the same run
    // neither raise nor log it again.
    if (!m_isReconnecting) {
        setReconnecting(true);
        log(LogCategory::connection, LogLevel::info, QStringLiteral("Reconnecting"),
            {{QStringLiteral("device"), m_alias},
             {QStringLiteral("duringTransfer"), m_isTransferActive}});
    }
    // A batch keeps the connection busy and may slow its answers: nothing is
    // counted, and a count from before the batch carries over.
    if (m_isTransferActive) {
        log(LogCategory::connection, LogLevel::debug,
            QStringLiteral("Heartbeat failed during transfer (suppressed)"),
            {{QStringLiteral("error"), error.description()}});
        // Health stays as it is too. Two failures before a batch, several during it and one after
        // it make three, which loses the connection, unless a success came in between.
        return;
    }
    // With maxFailures at 3, the first failure gives warning, the second critical, and the third
    // goes past the test below and ends in connectionLost().
    const int failures = ++m_failures;
    log(LogCategory::connection, LogLevel::warn, QStringLiteral("Heartbeat failed"),
        {{QStringLiteral("failures"), failures},
         {QStringLiteral("max"), maxFailures},
         {QStringLiteral("error"), error.description()}});
    if (failures < maxFailures) {
        setHealth(failures == 1 ? Health::warning : Health::critical);
        return;
    }
    // Health and flag return to rest before the signal, so slots see no leftover warning. The
    // count stays: without a stop() or a success, the next failure would be the fourth and signal
    // again.
    setHealth(Health::good);
    setReconnecting(false);
    Q_EMIT connectionLost();
}

void Heartbeat::setHealth(Health health)
{
    publish(this, m_health, health, &Heartbeat::healthChanged);
}

void Heartbeat::setReconnecting(bool reconnecting)
{
    publish(this, m_isReconnecting, reconnecting, &Heartbeat::isReconnectingChanged);
}

void Heartbeat::log(LogCategory category, LogLevel level, const QString &message,
                    const LogContext &context) const
{
    m_log(category, level, message,
          context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}
