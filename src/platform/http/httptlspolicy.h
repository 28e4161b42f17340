#pragma once

#include "platform/http/urlerror.h"

#include <QString>

#include <openssl/types.h>

// The outcome of checking the certificate a server presented.
struct HttpServerTrust
{
    bool accepted = false;
    // Of the leaf certificate; empty when the server presented none.
    QString fingerprint;
    // Why it was refused (pinMismatch, noServerCertificate, ...).
    UrlErrorReason refusal = UrlErrorReason::transport;
};

// The TLS side of every connection an HttpSession opens. The session calls it
// on its network thread, for each new connection only (a reused connection
// keeps the verdict of its handshake):
//   prepareContext() before the handshake, to present a client identity;
//   evaluateServerTrust() during the handshake, in place of the usual chain
//   validation. A refusal aborts the handshake before any HTTP byte is sent
//   and the request fails with "cancelled" and the refusal's reason.
// Implementations must be safe to call from several network threads at once.
class HttpTlsPolicy
{
public:
    virtual ~HttpTlsPolicy();

    // False when the context cannot be set up; the connection then fails.
    virtual bool prepareContext(SSL_CTX *context) const = 0;
    // `leaf` is the server's own certificate, null when it sent none.
    virtual HttpServerTrust evaluateServerTrust(X509 *leaf) const = 0;
    // The whole handshake's view: the leaf, the chain the server sent and the
    // context's trust store and verification parameters. A policy that
    // validates a chain (rather than pinning a leaf) overrides this; the
    // default judges the leaf alone.
    virtual HttpServerTrust evaluateServerChain(X509_STORE_CTX *chain) const;
};
