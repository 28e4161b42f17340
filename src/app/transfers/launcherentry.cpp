/*
 * Broadcasts the launcher entry's progress over D-Bus. No progress is remembered here: each signal
 * carries both the fraction and whether the bar shows.
 */
#include "app/transfers/launcherentry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

LauncherEntry::LauncherEntry(QDBusConnection bus, QString appUri)
    : m_bus(std::move(bus))
    , m_appUri(std::move(appUri))
{
}

void LauncherEntry::setProgress(double fraction)
{
    // Infinity becomes 0 like NaN, not 1; std::clamp alone would let NaN through.
    send(std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0, true);
}

void LauncherEntry::clear()
{
    send(0.0, false);
}

void LauncherEntry::send(double progress, bool visible)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage update =
        QDBusMessage::createSignal(objectPath, interfaceName, QStringLiteral("Update"));
    update << m_appUri
           << QVariantMap{{QStringLiteral("progress"), progress},
                          {QStringLiteral("progress-visible"), visible}};
    m_bus.send(update);
}
