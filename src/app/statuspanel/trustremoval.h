#pragma once

#include <QString>

#include <optional>

class AppState;
class ConnectionState;

// Removing a trusted phone from the status panel.
namespace TrustRemoval {

// The fingerprint the connected phone's certificate passed the trust check
// with (the published client is pinned to it); nothing while no phone is
// connected.
std::optional<QString> connectedFingerprint(const ConnectionState &connection);

// Forgets the phone with this fingerprint. When it is the connected phone,
// the connection ends too: a phone the user no longer trusts must not stay
// connected. Another phone's connection stays up.
void removeTrustedPhone(AppState &appState, ConnectionState &connection,
                        const QString &fingerprint);

} // namespace TrustRemoval
