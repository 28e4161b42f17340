#pragma once

#include "devices/multicastservice.h"
#include "devices/truststore.h"
#include "session/connection/connectionstate.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class AppState;

// What one phone's row of the status panel shows, as plain values, and the
// rules that turn the connection's published fields into it. The row widget
// only paints what these functions decide, so tests read the rules without
// pixels.

// Everything a discovered phone's row depends on.
struct DeviceRowState
{
    QString alias;
    bool isTrusted = false;
    bool isConnected = false;
    bool isConnecting = false;
    bool isPairing = false;
    bool isReconnecting = false;
    ConnectionState::ConnectionHealth health = ConnectionState::ConnectionHealth::good;
    std::optional<QString> versionError;
    int cooldownSeconds = 0;

    friend bool operator==(const DeviceRowState &, const DeviceRowState &) = default;
};

// The trailing end of a row: the first that applies, in this order.
enum class DeviceRowTrailing {
    reconnecting, // spinner and "Reconnecting"
    connected,    // check mark, and "!" while the health is critical
    busy,         // spinner: connecting or pairing
    versionNote,  // "Note", which explains the version problem
    cooldown,     // "Retry in 12s"
    connect,      // the "Connect" button
    pair,         // the "Pair" button
};

// The colour of a row's phone symbol and name.
enum class DeviceRowTint {
    secondary, // not connected
    primary,   // the name of a phone not connected
    good,      // connected and healthy: green
    bad,       // connected with missed heartbeats: red
    warning,   // the symbol of a phone with a version note: orange
};

namespace DeviceRows {

DeviceRowTrailing trailing(const DeviceRowState &state);
// Green while connected and healthy, red while connected with a warning or
// critical health, the secondary colour otherwise.
DeviceRowTint statusTint(const DeviceRowState &state);
DeviceRowTint symbolTint(const DeviceRowState &state);
DeviceRowTint nameTint(const DeviceRowState &state);
// "!" beside the check mark.
bool showsCriticalMark(const DeviceRowState &state);
// "Retry in 12s".
QString cooldownText(int seconds);

// Whether the phone offers "Connect" rather than "Pair": the fingerprint it
// announces is one of the trusted phones'. The alias decides nothing, since
// any phone may call itself anything; a trusted phone that announces a new
// name still offers "Connect". The announcement is not proof either: the
// connection itself checks the certificate of its handshake.
bool isTrusted(const MulticastService::DiscoveredDevice &device,
               const QList<TrustStore::TrustedDevice> &trusted);

// The whole seconds left until `end` (rounded up), 0 when under one second
// or without an end.
int cooldownSecondsLeft(const std::optional<QDateTime> &end, const QDateTime &now);

// The row's state from the published fields; `cooldownSeconds` is the row's own.
DeviceRowState state(const MulticastService::DiscoveredDevice &device,
                     const QList<TrustStore::TrustedDevice> &trusted,
                     const ConnectionState &connection, int cooldownSeconds);

} // namespace DeviceRows
