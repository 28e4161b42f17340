#include "platform/http/httphandshake.h"

#include <openssl/x509.h>

// What one connection's handshake decided. It belongs to the connection's
// SSL_CTX (which libcurl makes per connection and frees with it), so a reply
// on a reused connection finds the verdict of its own handshake, and to the
// transfer that opened the connection, so a refused handshake can say why.
struct HttpHandshakeRecord
{
    std::shared_ptr<const HttpTlsPolicy> policy;
    bool evaluated = false;
    HttpServerTrust trust;
};

namespace {

using RecordHolder = std::shared_ptr<HttpHandshakeRecord>;

void freeRecord(void *, void *pointer, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<RecordHolder *>(pointer);
}

int recordIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRecord);
    return index;
}

// The trust decision of every connection: the policy's, in place of chain
// validation. Anything short of an explicit acceptance refuses.
int verifyServer(X509_STORE_CTX *store, void *argument)
{
    auto *record = static_cast<HttpHandshakeRecord *>(argument);
    HttpServerTrust trust;
    if (record && record->policy) {
        try {
            trust = record->policy->evaluateServerChain(store);
        } catch (...) {
            trust = {};
        }
    }
    if (record) {
        record->evaluated = true;
        record->trust = trust;
    }
    X509_STORE_CTX_set_error(store,
                             trust.accepted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return trust.accepted ? 1 : 0;
}

} // namespace

std::optional<UrlError> HttpHandshake::attach(SSL_CTX *context,
                                              const std::shared_ptr<const HttpTlsPolicy> &policy)
{
    auto record = std::make_shared<HttpHandshakeRecord>();
    record->policy = policy;
    m_last = record;

    auto *holder = new RecordHolder(record);
    if (SSL_CTX_set_ex_data(context, recordIndex(), holder) != 1) {
        delete holder;
        return UrlError(UrlErrorCode::secureConnectionFailed, UrlErrorReason::transport,
                        QStringLiteral("cannot attach the handshake record"));
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyServer, record.get());
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    if (!record->policy || !record->policy->prepareContext(context))
        return UrlError(UrlErrorCode::secureConnectionFailed, UrlErrorReason::transport,
                        QStringLiteral("the client identity cannot be presented"));
    return std::nullopt;
}

std::optional<UrlError> HttpHandshake::refusal() const
{
    if (!m_last || !m_last->evaluated || m_last->trust.accepted)
        return std::nullopt;
    const QString presented = m_last->trust.fingerprint;
    return UrlError(UrlErrorCode::cancelled, m_last->trust.refusal,
                    presented.isEmpty() ? QStringLiteral("no server certificate")
                                        : QStringLiteral("server presented ") + presented);
}

const QString *HttpHandshake::acceptedFingerprint(CURL *easy)
{
    curl_tlssessioninfo *info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return nullptr;
    SSL_CTX *context = SSL_get_SSL_CTX(static_cast<SSL *>(info->internals));
    const auto *holder = static_cast<RecordHolder *>(SSL_CTX_get_ex_data(context, recordIndex()));
    if (holder && *holder && (*holder)->evaluated && (*holder)->trust.accepted)
        return &(*holder)->trust.fingerprint;
    return nullptr;
}
