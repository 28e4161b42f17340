/*
 * Works out how long one phone must wait, always from the entry's end time and never by
 * subtracting one per tick, so a late tick causes no drift. A changed entry goes through
 * entryChanged() to restart(), and the timer goes through tick(). Both end in update(), which
 * emits secondsChanged and removes a spent entry.
 */
#include "app/statuspanel/cooldowncountdown.h"

#include "app/statuspanel/devicerowstate.h"
#include "session/connection/connectionstate.h"

#include <QTimer>

CooldownCountdown::CooldownCountdown(ConnectionState *connection, QString deviceId, Options options,
                                     QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_deviceId(std::move(deviceId))
    , m_options(std::move(options))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(m_options.tickInterval);
    connect(m_timer, &QTimer::timeout, this, &CooldownCountdown::tick);
    if (!m_connection)
        return;
    // Remembering the standing entry keeps a later signal about another phone from looking like a
    // change of this one.
    m_lastEntry = entry();
    connect(&m_connection->probes(), &PhoneProbes::cooldownEndsChanged, this,
            &CooldownCountdown::entryChanged);
}

bool CooldownCountdown::isTicking() const
{
    return m_timer->isActive();
}

std::optional<QDateTime> CooldownCountdown::entry() const
{
    if (!m_connection)
        return std::nullopt;
    const QMap<QString, QDateTime> entries = m_connection->probes().cooldownEnds();
    const auto it = entries.constFind(m_deviceId);
    if (it == entries.cend())
        return std::nullopt;
    return it.value();
}

void CooldownCountdown::entryChanged()
{
    const std::optional<QDateTime> current = entry();
    if (current == m_lastEntry)
        return;
    m_lastEntry = current;
    restart();
}

void CooldownCountdown::restart()
{
    m_timer->stop();
    update();
    // Read only after update(), which may have removed the entry and run restart() again in
    // between.
    if (m_seconds >= 1)
        m_timer->start();
}

void CooldownCountdown::tick()
{
    update();
    if (m_seconds <= 0)
        m_timer->stop();
}

void CooldownCountdown::update()
{
    const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc();
    const int seconds = DeviceRows::cooldownSecondsLeft(entry(), now);
    if (seconds != m_seconds) {
        // Stored before the signal, because the row reads seconds() back while it handles it.
        m_seconds = seconds;
        Q_EMIT secondsChanged(m_seconds);
    }
    // A spent entry is removed, which is itself a change of the entry and
    // so runs restart() once more: it finds no entry and stops.
    if (m_seconds < 1 && entry() && m_connection)
        m_connection->probes().removeCooldown(m_deviceId);
}
