/*
 * Wraps OpenSSL for digests, random bytes, P-256 keys, signatures, certificates and PKCS#12
 * archives. Failures come back as empty bytes, a null pointer, nullopt or a status, not as
 * exceptions of its own. The error queue belongs to the calling thread: some functions clear it
 * because their result says enough, while generateP256Key() and signSha256() leave it filled, so
 * the caller can fetch the reason with errorText() or errorDescription(). P-256 export and import
 * share one byte layout, the public point followed by the private scalar.
 */
#include "platform/tls/sslutil.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace Ssl {

// ERR_get_error() removes the oldest entry each time, so the causes appear in the order they were
// queued and a second call adds nothing to `what`.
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

// Empties the queue like errorText(), but returns an empty string when nothing was queued;
// p256KeyFromX963() uses that to decide whether to add a detail.
QString errorDescription()
{
    QStringList parts;
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        parts += QString::fromUtf8(buffer);
    }
    return parts.join(QStringLiteral("; "));
}

QByteArray sha256(QByteArrayView data)
{
    // Fetched once: an implicit fetch on every call costs more than hashing
    // the few bytes of a name.
    static EVP_MD *const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // A failed fetch leaves algorithm null for the life of the process, so later calls take the Qt
    // path too. The queue is cleared there, or an unrelated errorText() would report a failure
    // that was already made good.
    if (!algorithm ||
        EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char *>(digest.data()),
                   &length, algorithm, nullptr) != 1 ||
        length != unsigned(digest.size())) {
        // Never expected with the default provider; Qt's digest is the same.
        ERR_clear_error();
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    }
    return digest;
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
    // The first call only measures; zero or a negative length means that the certificate cannot be
    // encoded.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    QByteArray der(length, Qt::Uninitialized);
    // A separate pointer, because i2d_X509() leaves it behind the last byte written.
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

X509Ptr x509FromDer(const QByteArray &der)
{
    const auto *in = reinterpret_cast<const unsigned char *>(der.constData());
    // The parser stops after one certificate and leaves `in` there, so comparing it with the end
    // of the input reveals extra bytes.
    X509Ptr certificate(d2i_X509(nullptr, &in, der.size()));
    // Trailing bytes after the certificate mean the input is not one certificate.
    if (certificate && in != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        return nullptr;
    return certificate;
}

std::optional<QByteArray> randomBytes(qsizetype count)
{
    // RAND_bytes() takes an int, so a larger count would be cut by the cast below.
    if (count < 0 || count > INT_MAX)
        return std::nullopt;
    QByteArray bytes(count, Qt::Uninitialized);
    // The buffer starts uninitialized and is handed out only after RAND_bytes() has filled all of
    // it.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(count)) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return bytes;
}

namespace {

const char p256GroupName[] = SN_X9_62_prime256v1;

// The key type "EC" covers many curves, so the group name has to match as well. A key without a
// readable group name counts as not P-256, and the error from asking is cleared.
bool isP256(EVP_PKEY *key)
{
    if (!key || !EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &length)
        != 1) {
        ERR_clear_error();
        return false;
    }
    return qstrcmp(group, p256GroupName) == 0;
}

} // namespace

// The result is null when generation fails.
PKeyPtr generateP256Key()
{
    return PKeyPtr(EVP_EC_gen(p256GroupName));
}

// Gives 0x04 followed by X and Y of 32 bytes each, 65 in all. Other key types, other curves and
// null give empty bytes, which p256PrivateKeyX963() relies on as its own check of the key.
QByteArray p256PublicPoint(EVP_PKEY *key)
{
    if (!isP256(key))
        return {};
    QByteArray point(p256PointSize, Qt::Uninitialized);
    size_t length = 0;
    // Uncompressed is OpenSSL's default point form for keys it made or imported.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char *>(point.data()),
                                        size_t(point.size()), &length)
            != 1
        || length != size_t(p256PointSize) || point.at(0) != 0x04) {
        ERR_clear_error();
        return {};
    }
    return point;
}

// Appends the 32-byte scalar to the 65-byte point, 97 bytes in all, the form p256KeyFromX963()
// reads back. The result holds the private key in the clear.
QByteArray p256PrivateKeyX963(EVP_PKEY *key)
{
    const QByteArray point = p256PublicPoint(key);
    if (point.isEmpty())
        return {};
    BIGNUM *rawScalar = nullptr;
    // With a null pointer passed in, OpenSSL allocates the number and the caller must free it. A
    // key that has only its public half fails here.
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar) != 1) {
        ERR_clear_error();
        return {};
    }
    const BignumPtr scalar(rawScalar);
    QByteArray bytes = point;
    // Growing keeps the point in front; the new tail is undefined until the scalar is written over
    // it.
    bytes.resize(p256PrivateKeySize);
    // Padding keeps the width fixed: a scalar of 1 is written as 31 zero bytes and 01. Without it
    // a small scalar would give a shorter key that the import refuses.
    if (BN_bn2binpad(scalar.get(), reinterpret_cast<unsigned char *>(bytes.data()) + p256PointSize,
                     int(p256PrivateKeySize - p256PointSize))
        < 0) {
        ERR_clear_error();
        return {};
    }
    return bytes;
}

PKeyPtr p256KeyFromX963(const QByteArray &bytes, QString *error)
{
    // The queue is drained even when the caller passes no error string, so a failed import leaves
    // no entries behind.
    auto fail = [error](const QString &reason) {
        const QString queued = errorDescription();
        if (error)
            *error = queued.isEmpty() ? reason : reason + QStringLiteral(": ") + queued;
        return PKeyPtr();
    };
    // The size is tested first, so at(0) is not reached for empty input, and the fixed offsets
    // below rely on it.
    if (bytes.size() != p256PrivateKeySize || bytes.at(0) != 0x04)
        return fail(QStringLiteral("expected %1 bytes of an uncompressed P-256 key, found %2")
                        .arg(p256PrivateKeySize)
                        .arg(bytes.size()));

    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const BignumPtr scalar(
        BN_bin2bn(data + p256PointSize, int(p256PrivateKeySize - p256PointSize), nullptr));
    const ParamBuildPtr build(OSSL_PARAM_BLD_new());
    // The builder keeps references to the pushed values until OSSL_PARAM_BLD_to_param() copies
    // them, so `bytes` and `scalar` must stay alive until then.
    if (!scalar || !build
        || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                           p256GroupName, 0)
               != 1
        || OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, data,
                                            size_t(p256PointSize))
               != 1
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1)
        return fail(QStringLiteral("cannot prepare key parameters"));
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    const PKeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return fail(QStringLiteral("not a P-256 key"));
    // Owned from here on, so the failure returns below free the key.
    PKeyPtr key(raw);

    // Import takes the point and the scalar on trust; a key whose halves
    // disagree would sign with one and claim the other.
    const PKeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_check(check.get()) != 1)
        return fail(QStringLiteral("public point and private scalar do not form a key"));
    return key;
}

// Hashes and signs in one step. The form of the signature follows the key type; for an EC key it
// is a DER structure of two integers.
std::optional<QByteArray> signSha256(EVP_PKEY *key, const QByteArray &data)
{
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (!key || !context
        || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return std::nullopt;
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    size_t length = 0;
    // Without an output buffer this only asks for the largest possible size.
    if (EVP_DigestSign(context.get(), nullptr, &length, in, size_t(data.size())) != 1)
        return std::nullopt;
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()),
                       &length, in, size_t(data.size()))
        != 1)
        return std::nullopt;
    // The second call sets the length really used, which for EC keys is often shorter than the
    // maximum, for example 70 bytes out of 72.
    signature.truncate(qsizetype(length));
    return signature;
}

bool keyMatchesCertificate(EVP_PKEY *key, X509 *certificate)
{
    if (!key || !certificate)
        return false;
    // A mismatch also queues an error, but here it is an ordinary answer, so the queue is emptied,
    // including entries from before the call.
    const bool matches = X509_check_private_key(certificate, key) == 1;
    ERR_clear_error();
    return matches;
}

Pkcs12Contents readPkcs12(const QByteArray &archive, const QString &passphrase)
{
    Pkcs12Contents contents;
    // Must run before anything else touches the error queue, since the status is the reason code
    // of the latest entry. Without such a code it becomes -1, so a failure never carries the
    // status 0. The contents are moved out, so each use returns at once.
    auto failed = [&contents] {
        const unsigned long code = ERR_peek_last_error();
        contents.status = code != 0 ? ERR_GET_REASON(code) : -1;
        if (contents.status == 0)
            contents.status = -1;
        ERR_clear_error();
        return std::move(contents);
    };
    const auto *in = reinterpret_cast<const unsigned char *>(archive.constData());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &in, archive.size()));
    if (!p12)
        return failed();
    const QByteArray pass = passphrase.toUtf8();
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *others = nullptr;
    // Success does not promise both halves: an archive without a key or a certificate leaves that
    // pointer null, so callers check them.
    if (PKCS12_parse(p12.get(), pass.constData(), &key, &certificate, &others) != 1)
        return failed();
    // Additional certificates in the archive are freed, not returned; a null stack is allowed
    // here.
    sk_X509_pop_free(others, X509_free);
    contents.key.reset(key);
    contents.certificate.reset(certificate);
    return contents;
}

} // namespace Ssl
