/*
 * Presents the computer's identity and judges the phone's certificate by its fingerprint.
 * prepareContext() puts the client certificate and key into the TLS context; evaluateServerTrust()
 * starts from a refusal and accepts only after it has a leaf, a fingerprint and, when pinned, a
 * match.
 */
#include "devices/pinnedcertdelegate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

// An empty log function is replaced here, so the methods below call m_log without testing it.
PinnedCertDelegate::PinnedCertDelegate(std::optional<QString> expectedFingerprint,
                                       std::optional<Ssl::TlsIdentity> clientIdentity,
                                       LogFunction log)
    : m_expectedFingerprint(std::move(expectedFingerprint))
    , m_clientIdentity(std::move(clientIdentity))
    , m_log(log ? std::move(log) : logFunction(AppLogger::security()))
{
}

bool PinnedCertDelegate::prepareContext(SSL_CTX *context) const
{
    if (!m_clientIdentity)
        return true;
    const Ssl::TlsIdentity &identity = *m_clientIdentity;
    // The steps stop at the first failure, and the last one needs both certificate and key in
    // place to compare them. OpenSSL takes its own references, so the identity keeps its
    // ownership.
    if (!identity.isValid() || SSL_CTX_use_certificate(context, identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, identity.key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        m_log(LogLevel::error, QStringLiteral("Client identity cannot be presented"),
              LogContext{{QStringLiteral("error"), Ssl::errorDescription()}});
        return false;
    }
    return true;
}

HttpServerTrust PinnedCertDelegate::evaluateServerTrust(X509 *leaf) const
{
    HttpServerTrust trust; // refused unless accepted below
    if (!leaf) {
        trust.refusal = UrlErrorReason::noServerCertificate;
        m_log(LogLevel::error, QStringLiteral("Server presented no certificate"), std::nullopt);
        return trust;
    }
    trust.fingerprint = Ssl::certificateFingerprint(leaf);
    // This must come before the pin test: without an expected fingerprint that test is skipped,
    // and a certificate with no readable fingerprint would be accepted.
    if (trust.fingerprint.isEmpty()) {
        trust.refusal = UrlErrorReason::noServerCertificate;
        m_log(LogLevel::error, QStringLiteral("Server presented no certificate"), std::nullopt);
        return trust;
    }
    if (m_expectedFingerprint && trust.fingerprint != *m_expectedFingerprint) {
        // The refused result still carries the fingerprint that was met.
        m_mismatchDetected.store(true);
        trust.refusal = UrlErrorReason::pinMismatch;
        m_log(LogLevel::error, QStringLiteral("Server cert fingerprint mismatch — possible MITM"),
              LogContext{{QStringLiteral("expected"), stringPrefix(*m_expectedFingerprint, 20)},
                         {QStringLiteral("actual"), stringPrefix(trust.fingerprint, 20)}});
        return trust;
    }
    trust.accepted = true;
    return trust;
}
