/*
 * Assembles a certificate from nested DER elements, innermost content first, and signs it.
 * buildSelfSignedCertificate() exports the public point, fixes the validity, draws a serial,
 * encodes the part to be signed and joins it with the algorithm and the signature. Apart from the
 * constant identifiers, the elements are framed by derEncode(). A failed key export, random source
 * or signature ends the build with nothing.
 */
#include "devices/selfsignedcertificate.h"

#include "foundation/applogger.h"

#include <QTimeZone>

namespace SelfSignedCertificate {

namespace {

// Each constant is a complete DER element, tag and length included, so it is joined in as it
// stands and not passed through derEncode() by itself.
const QByteArray oidEcdsaWithSha256 = QByteArray::fromHex("06082A8648CE3D040302");
const QByteArray oidEcPublicKey = QByteArray::fromHex("06072A8648CE3D0201");
const QByteArray oidPrime256v1 = QByteArray::fromHex("06082A8648CE3D030107");
const QByteArray oidCommonName = QByteArray::fromHex("0603550403");
const QByteArray oidOrganizationName = QByteArray::fromHex("060355040A");

const QByteArray productWord = QByteArrayLiteral("Pelicandrop");

QByteArray signatureAlgorithm()
{
    return derEncode(sequenceTag, oidEcdsaWithSha256);
}

// One name part holding one attribute. DER demands sorted members in a SET, which a single member
// fulfils by itself.
QByteArray nameAttribute(const QByteArray &oid, const QByteArray &value)
{
    return derEncode(setTag, derEncode(sequenceTag, oid + derEncode(utf8StringTag, value)));
}

// The leading zero byte is the number of unused bits in the last byte: none, since the point and
// the signature are whole bytes.
QByteArray bitString(const QByteArray &bytes)
{
    return derEncode(bitStringTag, QByteArray(1, '\0') + bytes);
}

} // namespace

QByteArray derEncode(quint8 tag, const QByteArray &content)
{
    QByteArray out(1, char(tag));
    quint64 length = quint64(content.size());
    if (length < 0x80) {
        out += char(length);
    } else {
        // The low byte is taken first and later ones go in front, which gives big-endian order
        // without leading zeros: a length of 300 is 0x012C, so the bytes become 2C, then 01 2C,
        // and the header ends as 82 01 2C.
        QByteArray lengthBytes;
        for (; length > 0; length >>= 8)
            lengthBytes.prepend(char(length & 0xFF));
        out += char(0x80 | lengthBytes.size());
        out += lengthBytes;
    }
    return out + content;
}

QByteArray derName()
{
    return derEncode(sequenceTag, nameAttribute(oidCommonName, productWord)
                                      + nameAttribute(oidOrganizationName, productWord));
}

QByteArray derTime(const QDateTime &instant)
{
    // The year is read after the conversion, since the zone can change it: 1 January 2050, 00:30
    // at UTC+1 is still 2049 in UTC and takes the two-digit form.
    const QDateTime utc = instant.toTimeZone(QTimeZone::utc());
    const int year = utc.date().year();
    if (year >= 1950 && year <= 2049)
        return derEncode(utcTimeTag, utc.toString(QStringLiteral("yyMMddHHmmss'Z'")).toLatin1());
    return derEncode(generalizedTimeTag,
                     utc.toString(QStringLiteral("yyyyMMddHHmmss'Z'")).toLatin1());
}

QByteArray derSubjectPublicKeyInfo(const QByteArray &publicPoint)
{
    return derEncode(sequenceTag, derEncode(sequenceTag, oidEcPublicKey + oidPrime256v1)
                                      + bitString(publicPoint));
}

// The first byte ends between 0x01 and 0x7F (0x00 becomes 0x01, 0xFF becomes 0x7F), so the DER
// INTEGER needs no padding byte and its content stays serialSize long.
std::optional<QByteArray> makeSerial(const Ssl::RandomSource &random)
{
    std::optional<QByteArray> serial = random(serialSize);
    // A short answer counts as a failure too; the access to the first byte relies on this.
    if (!serial || serial->size() != serialSize)
        return std::nullopt;
    (*serial)[0] = char((serial->at(0) & 0x7E) | 0x01);
    return serial;
}

QByteArray derTBSCertificate(const QByteArray &publicPoint, const QByteArray &serial,
                             const QDateTime &notBefore, const QDateTime &notAfter)
{
    // X.509 counts versions from 0, so the value 2 means version 3.
    const QByteArray version = derEncode(contextZeroTag, derEncode(integerTag, QByteArray(1, 0x02)));
    // The serial becomes INTEGER content unchanged, so it must already be positive and minimal, as
    // makeSerial() leaves it. The name stands before the validity as issuer and after it as
    // subject.
    return derEncode(sequenceTag, version + derEncode(integerTag, serial) + signatureAlgorithm()
                                      + derName()
                                      + derEncode(sequenceTag, derTime(notBefore) + derTime(notAfter))
                                      + derName() + derSubjectPublicKeyInfo(publicPoint));
}

std::optional<QByteArray> signECDSA(const QByteArray &data, EVP_PKEY *privateKey)
{
    std::optional<QByteArray> signature = Ssl::signSha256(privateKey, data);
    if (!signature) {
        const QString description = Ssl::errorDescription();
        AppLogger::security().error(QStringLiteral("Signing failed: ")
                                    + (description.isEmpty() ? QStringLiteral("unknown")
                                                             : description));
    }
    return signature;
}

std::optional<QByteArray> buildSelfSignedCertificate(EVP_PKEY *keyPair, const QDateTime &now,
                                                     const Ssl::RandomSource &random)
{
    const QByteArray publicPoint = Ssl::p256PublicPoint(keyPair);
    if (publicPoint.isEmpty())
        return std::nullopt;

    // Whole seconds: the certificate cannot say less, and both ends of the
    // validity should show the same clock time.
    QDateTime notBefore = now.toTimeZone(QTimeZone::utc());
    // QTime sets the milliseconds left out to 0: 12:30:45.678 becomes 12:30:45.000.
    notBefore.setTime(QTime(notBefore.time().hour(), notBefore.time().minute(),
                            notBefore.time().second()));
    // Qt moves 29 February to the 28th when the target year has none: 29 February 2028 gives 28
    // February 2038.
    const QDateTime notAfter = notBefore.addYears(validityYears);

    const std::optional<QByteArray> serial = makeSerial(random);
    if (!serial) {
        AppLogger::security().error(QStringLiteral("Random source failed: no certificate serial"));
        return std::nullopt;
    }
    const QByteArray tbs = derTBSCertificate(publicPoint, *serial, notBefore, notAfter);
    const std::optional<QByteArray> signature = signECDSA(tbs, keyPair);
    if (!signature)
        return std::nullopt;
    // The signature covers tbs byte for byte, so the same array that was signed is embedded here.
    return derEncode(sequenceTag, tbs + signatureAlgorithm() + bitString(*signature));
}

} // namespace SelfSignedCertificate
