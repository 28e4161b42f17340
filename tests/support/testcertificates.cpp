/*
 * Builds X.509 certificates in memory and returns them with key, DER form and fingerprint. Fields
 * are filled first, then extensions, then the signature; any failed step yields an empty identity.
 */
#include "testcertificates.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace TestCertificates {

namespace {

// The context lets values such as "hash" and "keyid" be computed from the certificate's public key
// and the issuer's identifier, so both must be set beforehand. X509_add_ext() stores a copy, so
// the extension is freed here either way.
bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

// Takes over `key`; `issuer` and `issuerKey` are only borrowed. Leaving both null signs the
// certificate with its own key.
Ssl::TlsIdentity makeCertificate(const QString &commonName, Ssl::PKeyPtr key, X509 *issuer,
                                 EVP_PKEY *issuerKey,
                                 const QList<std::pair<int, QByteArray>> &extensions,
                                 Validity validity)
{
    Ssl::X509Ptr certificate(X509_new());
    if (!key || !certificate)
        return {};
    unsigned char serial[8] = {};
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive, and setting the lowest keeps this byte from
    // being zero: 0x80 becomes 0x01, 0xFF becomes 0x7F.
    serial[0] &= 0x7f;
    serial[0] |= 0x01;
    Ssl::BignumPtr serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    const QByteArray name = commonName.toUtf8();
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    // The chain stops at the first failure. The subject is named before the issuer, because a
    // self-signed certificate copies its own subject.
    bool built =
        X509_set_version(certificate.get(), X509_VERSION_3) == 1 && serialNumber &&
        BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.notBeforeOffset) &&
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.notAfterOffset) &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(name.constData()),
                                   int(name.size()), -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) ==
            1 &&
        X509_set_pubkey(certificate.get(), key.get()) == 1;
    for (const auto &[nid, value] : extensions)
        built = built && addExtension(certificate.get(), issuer ? issuer : certificate.get(), nid,
                                      value.constData());
    // Signed last, as the signature covers everything above. X509_sign() returns the signature's
    // length, hence the test for more than zero.
    built =
        built && X509_sign(certificate.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) > 0;
    if (!built) {
        // Errors left in OpenSSL's per-thread queue could be mistaken for those of a later call.
        ERR_clear_error();
        return {};
    }
    Ssl::TlsIdentity identity;
    // Encoded before release() below empties the pointer.
    identity.certificateDer = Ssl::toDer(certificate.get());
    identity.fingerprint = Ssl::certificateFingerprint(identity.certificateDer);
    identity.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
    identity.certificate = std::shared_ptr<X509>(certificate.release(), X509_free);
    return identity;
}

Ssl::TlsIdentity makeIdentity(const QString &commonName, Validity validity)
{
    return makeCertificate(commonName, Ssl::generateP256Key(), nullptr, nullptr, {}, validity);
}

} // namespace TestCertificates
