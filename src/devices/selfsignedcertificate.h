#pragma once

#include "platform/tls/sslutil.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

// The computer's self-signed X.509 v3 certificate, written byte by byte by a
// small DER writer of our own and signed with ECDSA/SHA-256. The bytes are
// fixed down to the order of the fields: their SHA-256 is the fingerprint the
// phones pin, so the layout must not drift.
//
// Layout: version 3, an 8-byte positive serial, ecdsa-with-SHA256 without
// parameters, issuer = subject = CN "Pelicandrop", O "Pelicandrop" (UTF8String),
// ten years of validity, the P-256 public point, no extensions.
namespace SelfSignedCertificate {

enum Tag : quint8 {
    integerTag = 0x02,
    bitStringTag = 0x03,
    utf8StringTag = 0x0C,
    utcTimeTag = 0x17,
    generalizedTimeTag = 0x18,
    sequenceTag = 0x30,
    setTag = 0x31,
    contextZeroTag = 0xA0,
};

constexpr qsizetype serialSize = 8;
constexpr int validityYears = 10;

// One tag-length-value element in definite form (short length up to 127,
// else 0x81.. with the fewest length bytes).
QByteArray derEncode(quint8 tag, const QByteArray &content);

// The issuer and subject Name.
QByteArray derName();

// A validity time in UTC to the second: UTCTime "yyMMddHHmmssZ" for the
// years 1950 to 2049, GeneralizedTime "yyyyMMddHHmmssZ" outside them, as
// X.509 requires (a two-digit year cannot say 2050).
QByteArray derTime(const QDateTime &instant);

// SubjectPublicKeyInfo of an uncompressed 65-byte P-256 point.
QByteArray derSubjectPublicKeyInfo(const QByteArray &publicPoint);

// A serial of serialSize random bytes, made positive (top bit clear) and
// never zero (lowest bit of the first byte set). Nothing when the random
// source fails: a predictable serial is not an answer.
std::optional<QByteArray> makeSerial(const Ssl::RandomSource &random);

QByteArray derTBSCertificate(const QByteArray &publicPoint, const QByteArray &serial,
                             const QDateTime &notBefore, const QDateTime &notAfter);

// ECDSA/SHA-256 of data with the private key, DER form. Logs and returns
// nothing on failure.
std::optional<QByteArray> signECDSA(const QByteArray &data, EVP_PKEY *privateKey);

// The complete certificate for a P-256 key pair, valid from now (to the
// second) for validityYears. Nothing when the key cannot be exported, the
// random source fails or signing fails.
std::optional<QByteArray> buildSelfSignedCertificate(EVP_PKEY *keyPair, const QDateTime &now,
                                                     const Ssl::RandomSource &random
                                                     = Ssl::randomBytes);

} // namespace SelfSignedCertificate
