/*
 * Revokes a phone's trust and ends the connection if it belongs to that phone, which is decided by
 * comparing fingerprints.
 */
#include "app/statuspanel/trustremoval.h"

#include "devices/appstate.h"
#include "devices/pinnedcertdelegate.h"
#include "devices/truststore.h"
#include "foundation/applogger.h"
#include "session/connection/connectionstate.h"

namespace TrustRemoval {

std::optional<QString> connectedFingerprint(const ConnectionState &connection)
{
    if (!connection.isConnected())
        return std::nullopt;
    const std::optional<QString> &pinned =
        connection.transferClient()->tlsDelegate()->expectedFingerprint();
    if (!pinned || pinned->isEmpty())
        return std::nullopt;
    return pinned;
}

void removeTrustedPhone(AppState &appState, ConnectionState &connection, const QString &fingerprint)
{
    // Settled before the revocation, so that revoking cannot influence the answer. With no phone
    // connected the optional is empty and equals no fingerprint, not even an empty one.
    const bool connected = connectedFingerprint(connection) == fingerprint;
    appState.trustStore().revoke(fingerprint);
    if (!connected)
        return;
    AppLogger::security().info(
        QStringLiteral("Trust removed for the connected device — disconnecting"),
        {{QStringLiteral("fingerprint"), stringPrefix(fingerprint, 20)}});
    connection.disconnect();
}

} // namespace TrustRemoval
