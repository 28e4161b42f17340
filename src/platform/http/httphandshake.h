#pragma once

#include "platform/http/httptlspolicy.h"
#include "platform/http/urlerror.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <optional>

struct HttpHandshakeRecord;

// The TLS handshakes of one transfer's connections. Each connection libcurl
// opens gets a fresh SSL_CTX; attach() hangs a record of that handshake on it
// and puts the policy's decision in place of chain and host name checks, so a
// reply on a reused connection finds the verdict of its own handshake, and
// the transfer that opened the connection keeps the last record to say why a
// refused handshake failed. Network thread only.
class HttpHandshake
{
public:
    HttpHandshake() = default;
    HttpHandshake(const HttpHandshake &) = delete;
    HttpHandshake &operator=(const HttpHandshake &) = delete;

    // Prepares a new connection's context for `policy`; the error when it
    // cannot, in which case the connection must not be made.
    std::optional<UrlError> attach(SSL_CTX *context,
                                   const std::shared_ptr<const HttpTlsPolicy> &policy);
    // The failure to report when the policy refused the last handshake.
    std::optional<UrlError> refusal() const;

    // The fingerprint the connection `easy` is on now was accepted with;
    // null when that connection's handshake accepted nothing (or is unknown).
    static const QString *acceptedFingerprint(CURL *easy);

private:
    std::shared_ptr<HttpHandshakeRecord> m_last;
};
