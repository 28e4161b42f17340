#pragma once

#include "platform/http/httptlspolicy.h"
#include "platform/tls/sslutil.h"

// Presents a client identity and accepts any server certificate: for tests
// of the HTTP layer and of the fake phone, where the computer's pinning is
// not what is under test.
class AcceptingTlsPolicy final : public HttpTlsPolicy
{
public:
    explicit AcceptingTlsPolicy(Ssl::TlsIdentity identity)
        : m_identity(std::move(identity))
    {
    }
    bool prepareContext(SSL_CTX *context) const override
    {
        return SSL_CTX_use_certificate(context, m_identity.certificate.get()) == 1 &&
               SSL_CTX_use_PrivateKey(context, m_identity.key.get()) == 1;
    }
    HttpServerTrust evaluateServerTrust(X509 *leaf) const override
    {
        return {leaf != nullptr, leaf ? Ssl::certificateFingerprint(leaf) : QString(),
                UrlErrorReason::noServerCertificate};
    }

private:
    Ssl::TlsIdentity m_identity;
};
