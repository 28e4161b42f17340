#include "platform/tls/systemtlspolicy.h"

#include "platform/tls/sslutil.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

SystemTlsPolicy::SystemTlsPolicy(QString host, QList<std::shared_ptr<X509>> authorities)
    : m_host(std::move(host))
    , m_authorities(std::move(authorities))
{
}

bool SystemTlsPolicy::prepareContext(SSL_CTX *context) const
{
    // A store of our own, so that only the authorities chosen here count,
    // whatever the transport loaded before.
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return false;
    bool ready = true;
    if (m_authorities.isEmpty()) {
        ready = X509_STORE_set_default_paths(store) == 1;
    } else {
        for (const auto &authority : m_authorities)
            ready = ready && authority && X509_STORE_add_cert(store, authority.get()) == 1;
    }
    if (!ready) {
        X509_STORE_free(store);
        ERR_clear_error();
        return false;
    }
    SSL_CTX_set_cert_store(context, store); // takes the store

    // The certificate must name the host asked for; an address literal is
    // matched against the certificate's IP addresses.
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    const QByteArray host = m_host.toUtf8();
    const bool isAddress = !QHostAddress(m_host).isNull();
    const bool named =
        !host.isEmpty() && (isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1
                                      : X509_VERIFY_PARAM_set1_host(param, host.constData(),
                                                                    size_t(host.size())) == 1);
    if (!named)
        ERR_clear_error();
    return named;
}

HttpServerTrust SystemTlsPolicy::evaluateServerTrust(X509 *) const
{
    // A leaf alone proves nothing here: only a validated chain is trusted.
    return {false, QString(), UrlErrorReason::transport};
}

HttpServerTrust SystemTlsPolicy::evaluateServerChain(X509_STORE_CTX *chain) const
{
    X509 *leaf = chain ? X509_STORE_CTX_get0_cert(chain) : nullptr;
    if (!leaf)
        return {false, QString(), UrlErrorReason::noServerCertificate};
    // The usual validation: chain to an authority of the store, dates,
    // purpose and the host name set in prepareContext().
    const bool valid = X509_verify_cert(chain) == 1;
    ERR_clear_error();
    return {valid, Ssl::certificateFingerprint(leaf), UrlErrorReason::transport};
}
