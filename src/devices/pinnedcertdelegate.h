#pragma once

#include "foundation/applogger.h"
#include "platform/http/httptlspolicy.h"
#include "platform/tls/sslutil.h"

#include <QString>

#include <atomic>
#include <optional>

// The TLS policy of every session that talks to a phone.
//
// The phone's certificate is self-signed, so it is trusted by its fingerprint
// alone, never by a chain, a host name or dates. Two modes, fixed for the
// delegate's life (a client that must change mode is made anew):
//   observe (no expected fingerprint): every certificate is accepted and its
//   fingerprint is reported with each response, so the caller can compute a
//   pairing code or look the phone up among the trusted ones;
//   pinned: only the certificate with exactly the expected fingerprint (the
//   whole text, letter case included) is accepted; any other handshake is
//   aborted before a byte of HTTP is sent and the request fails as
//   "cancelled" with the pinMismatch reason.
// The computer's identity is presented when the phone asks for a client
// certificate; without one, no certificate is presented and the phone
// decides.
//
// evaluateServerTrust() is the one trust decision; it fails closed. It runs
// on the sessions' network threads, several at once: the delegate holds only
// constants and an atomic flag.
class PinnedCertDelegate final : public HttpTlsPolicy
{
public:
    // `log` receives the security lines (by default the security logger); it
    // is called on network threads.
    PinnedCertDelegate(std::optional<QString> expectedFingerprint,
                       std::optional<Ssl::TlsIdentity> clientIdentity, LogFunction log = {});

    const std::optional<QString> &expectedFingerprint() const { return m_expectedFingerprint; }
    const std::optional<Ssl::TlsIdentity> &clientIdentity() const { return m_clientIdentity; }
    bool isPinned() const { return m_expectedFingerprint.has_value(); }
    // A pinned handshake met another certificate; once true it stays true.
    bool didDetectFingerprintMismatch() const { return m_mismatchDetected.load(); }

    bool prepareContext(SSL_CTX *context) const override;
    HttpServerTrust evaluateServerTrust(X509 *leaf) const override;

private:
    const std::optional<QString> m_expectedFingerprint;
    const std::optional<Ssl::TlsIdentity> m_clientIdentity;
    const LogFunction m_log;
    mutable std::atomic<bool> m_mismatchDetected{false};
};
