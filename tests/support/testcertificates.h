#pragma once

#include "platform/tls/sslutil.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Self-signed certificates and keys for tests, made with OpenSSL's own X509
// API rather than the program's certificate writer, so a fault there cannot
// hide in the tests. Each call makes a new key: two identities never share a
// fingerprint.
namespace TestCertificates {

struct Validity
{
    // Seconds from now; the default is valid from a day ago for a year.
    long notBeforeOffset = -24 * 3600;
    long notAfterOffset = 365 * 24 * 3600;
};

// An EC P-256 key and a self-signed certificate (CN = commonName) for it;
// an invalid identity when OpenSSL fails (the test then fails on it).
Ssl::TlsIdentity makeIdentity(const QString &commonName = QStringLiteral("Test Phone"),
                              Validity validity = {});

// A certificate for `key` named `commonName`, with the extensions given as
// (nid, value) pairs, signed by `issuerKey` under `issuer`'s name, or
// self-signed when issuer is null; an invalid identity when OpenSSL fails.
Ssl::TlsIdentity makeCertificate(const QString &commonName, Ssl::PKeyPtr key, X509 *issuer,
                                 EVP_PKEY *issuerKey,
                                 const QList<std::pair<int, QByteArray>> &extensions = {},
                                 Validity validity = {});

} // namespace TestCertificates
