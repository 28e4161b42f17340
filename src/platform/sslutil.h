#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

// The one place that holds OpenSSL objects: each in a unique_ptr with its free
// function, and one helper that turns the OpenSSL error queue into a message.
namespace Ssl {

template<auto Free>
struct Deleter
{
    template<typename T>
    void operator()(T *p) const
    {
        Free(p);
    }
};

using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

// Drains the calling thread's OpenSSL error queue into one line, prefixed by
// what was being attempted. Always empties the queue.
QString errorText(const QString &what);

// SHA-256 of DER bytes as upper-case hexadecimal pairs joined by ":".
QString certificateFingerprint(const QByteArray &der);
QString certificateFingerprint(X509 *certificate);

QByteArray toDer(X509 *certificate);
X509Ptr x509FromDer(const QByteArray &der);

// A key pair and its certificate, shared read-only between threads once made.
struct TlsIdentity
{
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;
    QByteArray certificateDer;
    QString fingerprint;

    bool isValid() const { return key && certificate; }
};

} // namespace Ssl
