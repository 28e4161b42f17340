#include "testauthority.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace TestAuthority {

namespace {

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

// A certificate for `key` named `commonName`, signed by `issuerKey` under
// `issuer`'s name (itself when issuer is null).
Ssl::TlsIdentity makeCertificate(const QString &commonName, Ssl::PKeyPtr key, X509 *issuer,
                                 EVP_PKEY *issuerKey,
                                 const QList<std::pair<int, QByteArray>> &extensions)
{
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
    bool built =
        X509_set_version(certificate.get(), X509_VERSION_3) == 1 && serialNumber &&
        BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600) &&
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365 * 24 * 3600) &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(name.constData()),
                                   int(name.size()), -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject) ==
            1 &&
        X509_set_pubkey(certificate.get(), key.get()) == 1;
    for (const auto &[nid, value] : extensions)
        built = built && addExtension(certificate.get(), issuer ? issuer : certificate.get(), nid,
                                      value.constData());
    built =
        built && X509_sign(certificate.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) > 0;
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

} // namespace

Ssl::TlsIdentity makeAuthority(const QString &commonName)
{
    return makeCertificate(commonName, Ssl::generateP256Key(), nullptr, nullptr,
                           {{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"}});
}

Ssl::TlsIdentity issueServer(const Ssl::TlsIdentity &authority, const QString &host)
{
    if (!authority.isValid())
        return {};
    const QByteArray altName =
        (QHostAddress(host).isNull() ? QByteArrayLiteral("DNS:") : QByteArrayLiteral("IP:")) +
        host.toUtf8();
    return makeCertificate(host, Ssl::generateP256Key(), authority.certificate.get(),
                           authority.key.get(),
                           {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_alt_name, altName},
                            {NID_authority_key_identifier, "keyid"}});
}

} // namespace TestAuthority
