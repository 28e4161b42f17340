#pragma once

#include "platform/tls/sslutil.h"

#include <QString>

// A certificate authority of a test's own, for servers that a client must
// trust by a chain (the update feed) rather than by a pinned fingerprint.
// Made with OpenSSL's X509 API, like testcertificates.h.
namespace TestAuthority {

// A self-signed CA certificate (basicConstraints CA:TRUE, keyCertSign).
Ssl::TlsIdentity makeAuthority(const QString &commonName = QStringLiteral("Test Authority"));

// A server certificate for `host` (an IP address or a DNS name, placed in
// subjectAltName) issued by `authority`.
Ssl::TlsIdentity issueServer(const Ssl::TlsIdentity &authority, const QString &host);

} // namespace TestAuthority
