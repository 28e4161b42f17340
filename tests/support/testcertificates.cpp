#include "testcertificates.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace TestCertificates {

Ssl::TlsIdentity makeIdentity(const QString &commonName, Validity validity)
{
    Ssl::PKeyPtr key = Ssl::generateP256Key();
    Ssl::X509Ptr certificate(X509_new());
    if (!key || !certificate)
        return {};

    unsigned char serial[8] = {};
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    serial[0] |= 0x01;
    Ssl::BignumPtr serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    const QByteArray name = commonName.toUtf8();
    X509_NAME *subject = X509_get_subject_name(certificate.get());

    const bool built =
        X509_set_version(certificate.get(), X509_VERSION_3) == 1 && serialNumber &&
        BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.notBeforeOffset) &&
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.notAfterOffset) &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(name.constData()),
                                   int(name.size()), -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), subject) == 1 &&
        X509_set_pubkey(certificate.get(), key.get()) == 1 &&
        X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!built) {
        ERR_clear_error();
        return {};
    }

    Ssl::TlsIdentity identity;
    identity.certificateDer = Ssl::toDer(certificate.get());
    identity.fingerprint = Ssl::certificateFingerprint(identity.certificateDer);
    identity.key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
    identity.certificate = std::shared_ptr<X509>(certificate.release(), X509_free);
    return identity;
}

} // namespace TestCertificates
