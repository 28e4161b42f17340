/*
 * Reduces the connection's fields to one phone's plain state and decides from it what the row
 * shows. state() gathers the fields, matching the phone by its id; the other functions are pure
 * rules over their arguments. The tints build on each other: symbol and name take statusTint()
 * while connected and have their own colours otherwise.
 */
#include "app/statuspanel/devicerowstate.h"

#include <QObject>

#include <cmath>

namespace DeviceRows {

DeviceRowTrailing trailing(const DeviceRowState &state)
{
    // The order settles overlaps: a phone with a version error that is being connected shows the
    // spinner, and one with both an error and 12 seconds left shows "Note".
    if (state.isConnected && state.isReconnecting)
        return DeviceRowTrailing::reconnecting;
    if (state.isConnected)
        return DeviceRowTrailing::connected;
    if (state.isConnecting || state.isPairing)
        return DeviceRowTrailing::busy;
    if (state.versionError)
        return DeviceRowTrailing::versionNote;
    if (state.cooldownSeconds >= 1)
        return DeviceRowTrailing::cooldown;
    if (state.isTrusted)
        return DeviceRowTrailing::connect;
    return DeviceRowTrailing::pair;
}

DeviceRowTint statusTint(const DeviceRowState &state)
{
    if (!state.isConnected)
        return DeviceRowTint::secondary;
    switch (state.health) {
    case ConnectionState::ConnectionHealth::good:
        return DeviceRowTint::good;
    case ConnectionState::ConnectionHealth::warning:
    case ConnectionState::ConnectionHealth::critical:
        return DeviceRowTint::bad;
    }
    // Reached only by a value outside the enum; it counts as bad, not as healthy.
    return DeviceRowTint::bad;
}

DeviceRowTint symbolTint(const DeviceRowState &state)
{
    if (state.isConnected)
        return statusTint(state);
    return state.versionError ? DeviceRowTint::warning : DeviceRowTint::secondary;
}

DeviceRowTint nameTint(const DeviceRowState &state)
{
    return state.isConnected ? statusTint(state) : DeviceRowTint::primary;
}

bool showsCriticalMark(const DeviceRowState &state)
{
    return state.isConnected && state.health == ConnectionState::ConnectionHealth::critical;
}

QString cooldownText(int seconds)
{
    return QObject::tr("Retry in %1s").arg(seconds);
}

bool isTrusted(const MulticastService::DiscoveredDevice &device,
               const QList<TrustStore::TrustedDevice> &trusted)
{
    // Without this an empty fingerprint would match a stored entry whose fingerprint is empty too.
    if (device.fingerprint.isEmpty())
        return false;
    for (const TrustStore::TrustedDevice &entry : trusted) {
        if (entry.fingerprint == device.fingerprint)
            return true;
    }
    return false;
}

int cooldownSecondsLeft(const std::optional<QDateTime> &end, const QDateTime &now)
{
    if (!end || !end->isValid())
        return 0;
    // Rounding up keeps the count at 1 until the end is reached: 11200 ms gives 12, 400 ms gives
    // 1, and 0 or a past end gives 0.
    const double left = double(now.msecsTo(*end)) / 1000.0;
    const double whole = std::ceil(left);
    if (whole < 1)
        return 0;
    // An end far away (a clock that jumped) still counts in whole seconds.
    return whole > 86400.0 ? 86400 : int(whole);
}

DeviceRowState state(const MulticastService::DiscoveredDevice &device,
                     const QList<TrustStore::TrustedDevice> &trusted,
                     const ConnectionState &connection, int cooldownSeconds)
{
    const QString key = device.id();
    DeviceRowState row;
    row.alias = device.alias;
    row.isTrusted = isTrusted(device, trusted);
    row.isConnected = connection.connectedDevice() && connection.connectedDevice()->id() == key;
    row.isConnecting = connection.isConnecting() && connection.connectingDeviceId() == key;
    const PairingFlow &pairing = connection.pairing();
    row.isPairing = pairing.isInProgress() && pairing.device() && pairing.device()->id() == key;
    const Heartbeat &heartbeat = connection.heartbeat();
    // The heartbeat belongs to the connection, not to a phone, so every row gets the same two
    // values. The rules above must check isConnected before using them, or other phones' rows
    // would show them too.
    row.isReconnecting = heartbeat.isReconnecting();
    row.health = heartbeat.health();
    // A named copy, so the iterator stays valid while it is read.
    const QMap<QString, QString> versionErrors = connection.probes().versionErrors();
    if (const auto it = versionErrors.constFind(key); it != versionErrors.cend())
        row.versionError = it.value();
    row.cooldownSeconds = cooldownSeconds;
    return row;
}

} // namespace DeviceRows
