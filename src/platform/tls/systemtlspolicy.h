#pragma once

#include "platform/http/httptlspolicy.h"

#include <QList>
#include <QString>

#include <memory>

// The TLS policy of a session that talks to a public server (the update
// feed), as a browser would: the server's chain must lead to a trusted
// certificate authority and its certificate must name the host that was
// asked for. No client certificate is presented.
//
// The authorities are the system's (OpenSSL's default paths, on Debian
// /etc/ssl/certs) unless a list is given, which then replaces them: tests
// bring their own authority. The phone's pinning policy is a different one
// (PinnedCertDelegate); this one never trusts a certificate by itself.
//
// Holds constants only; safe on several network threads at once.
class SystemTlsPolicy final : public HttpTlsPolicy
{
public:
    // `host` is the name or address the session's requests go to.
    explicit SystemTlsPolicy(QString host, QList<std::shared_ptr<X509>> authorities = {});

    bool prepareContext(SSL_CTX *context) const override;
    HttpServerTrust evaluateServerTrust(X509 *leaf) const override;
    HttpServerTrust evaluateServerChain(X509_STORE_CTX *chain) const override;

private:
    QString m_host;
    QList<std::shared_ptr<X509>> m_authorities;
};
