#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>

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
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

// Drains the calling thread's OpenSSL error queue into one line, prefixed by
// what was being attempted. Always empties the queue.
QString errorText(const QString &what);
// The queued errors alone, joined by "; "; empty when there were none. Always
// empties the queue.
QString errorDescription();

// The SHA-256 digest of `data` (32 bytes). OpenSSL's, rather than
// QCryptographicHash's: every partial file and upload record is named by such
// a digest, and Qt's portable one took a tenth of what a small file costs the
// main thread.
QByteArray sha256(QByteArrayView data);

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

// Bytes from the system's cryptographically secure generator; nothing when
// it cannot deliver them.
std::optional<QByteArray> randomBytes(qsizetype count);
// A source of random bytes as randomBytes() is one; tests pass a failing one.
using RandomSource = std::function<std::optional<QByteArray>(qsizetype)>;

// EC P-256 keys. The external forms are those of ANSI X9.63: the public point
// uncompressed (0x04, X, Y: 65 bytes) and the private key as that point
// followed by the scalar D (97 bytes), all big-endian.
constexpr qsizetype p256PointSize = 65;
constexpr qsizetype p256PrivateKeySize = 97;

// A fresh key pair; null on failure (the reason is in the error queue).
PKeyPtr generateP256Key();
// Empty when the key is not a P-256 key or cannot be exported.
QByteArray p256PublicPoint(EVP_PKEY *key);
QByteArray p256PrivateKeyX963(EVP_PKEY *key);
// Rebuilds a key from its 97-byte form, checking that the point lies on the
// curve and belongs to the scalar. Null on failure, with the reason in *error.
PKeyPtr p256KeyFromX963(const QByteArray &bytes, QString *error);

// ECDSA (or whatever the key's type signs with) over the SHA-256 of data, in
// the DER form of the signature. Nothing on failure (reason in the queue).
std::optional<QByteArray> signSha256(EVP_PKEY *key, const QByteArray &data);

// Whether the certificate's public key is the one of this private key.
bool keyMatchesCertificate(EVP_PKEY *key, X509 *certificate);

// What a PKCS#12 archive held: its key and its certificate, either null when
// absent. status is 0 when the archive could be opened, else a non-zero code
// of the reason (a wrong passphrase shows as a failed integrity check).
struct Pkcs12Contents
{
    int status = 0;
    PKeyPtr key;
    X509Ptr certificate;
};
Pkcs12Contents readPkcs12(const QByteArray &archive, const QString &passphrase);

} // namespace Ssl
