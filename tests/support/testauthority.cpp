/*
 * Builds a small certificate chain for tests: a self-signed authority, and server certificates
 * signed with its key. Both go through makeCertificate() and differ in issuer and extensions.
 */
#include "testauthority.h"

#include "testcertificates.h"

#include <QHostAddress>

#include <openssl/x509v3.h>

namespace TestAuthority {

// The null issuer and issuer key make it self-signed. Its subject key identifier is what "keyid"
// in issueServer() refers to.
Ssl::TlsIdentity makeAuthority(const QString &commonName)
{
    return TestCertificates::makeCertificate(commonName, Ssl::generateP256Key(), nullptr, nullptr,
                                             {{NID_basic_constraints, "critical,CA:TRUE"},
                                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                              {NID_subject_key_identifier, "hash"}});
}

Ssl::TlsIdentity issueServer(const Ssl::TlsIdentity &authority, const QString &host)
{
    // Null issuer pointers would make makeCertificate() self-sign instead of failing.
    if (!authority.isValid())
        return {};
    const QByteArray altName =
        (QHostAddress(host).isNull() ? QByteArrayLiteral("DNS:") : QByteArrayLiteral("IP:")) +
        host.toUtf8();
    return TestCertificates::makeCertificate(host, Ssl::generateP256Key(),
                                             authority.certificate.get(), authority.key.get(),
                                             {{NID_basic_constraints, "critical,CA:FALSE"},
                                              {NID_key_usage, "critical,digitalSignature"},
                                              {NID_ext_key_usage, "serverAuth"},
                                              {NID_subject_alt_name, altName},
                                              {NID_authority_key_identifier, "keyid"}});
}

} // namespace TestAuthority
