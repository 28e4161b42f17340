/*
 * Turns OpenSSL's queued errors into text and moves X.509 certificates between OpenSSL objects and
 * DER bytes. Fingerprints are taken over the DER form, so the X509 overload encodes through
 * toDer() first.
 */
#include "platform/sslutil.h"

#include <QCryptographicHash>

#include <openssl/err.h>

namespace Ssl {

QString errorText(const QString &what)
{
    QString text = what;
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QStringLiteral(": ") + QString::fromUtf8(buffer);
    }
    return text;
}

QString certificateFingerprint(const QByteArray &der)
{
    const QByteArray digest = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString certificateFingerprint(X509 *certificate)
{
    return certificateFingerprint(toDer(certificate));
}

QByteArray toDer(X509 *certificate)
{
    if (!certificate)
        return {};
    // Without an output buffer i2d_X509() only measures the encoding; the second call fills a
    // buffer of that size.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    QByteArray der(length, Qt::Uninitialized);
    // i2d_X509() advances the pointer it is given, so it gets a separate one.
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

X509Ptr x509FromDer(const QByteArray &der)
{
    const auto *in = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_X509() moves `in` past the bytes it parsed, which the check below relies on.
    X509Ptr certificate(d2i_X509(nullptr, &in, der.size()));
    // Trailing bytes after the certificate mean the input is not one certificate.
    if (certificate && in != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        return nullptr;
    return certificate;
}

} // namespace Ssl
