/*
 * Supplies the default chain verdict by handing the leaf to evaluateServerTrust().
 */
#include "platform/http/httptlspolicy.h"

#include <openssl/x509.h>

HttpTlsPolicy::~HttpTlsPolicy() = default;

HttpServerTrust HttpTlsPolicy::evaluateServerChain(X509_STORE_CTX *chain) const
{
    // A null chain is judged like a missing certificate.
    return evaluateServerTrust(chain ? X509_STORE_CTX_get0_cert(chain) : nullptr);
}
