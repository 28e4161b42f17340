/*
 * Checks the DER encoding of a self-signed certificate from the smallest parts up to the signed
 * whole. Lengths, times and serials are compared with fixed bytes first, then the unsigned body,
 * and finally OpenSSL parses a finished certificate and its fields are read back. The clock value
 * and, where needed, the random bytes are passed in, which keeps the expected values fixed. The
 * last test covers input for which no certificate may be produced.
 */
#include "devices/selfsignedcertificate.h"

#include "testenvironment.h"

#include <QTest>
#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

using namespace SelfSignedCertificate;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2. A time
// that cannot be read gives an invalid QDateTime, which matches none of the expected values.
QDateTime asn1Time(const ASN1_TIME *time)
{
    tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return utc(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
               parts.tm_sec);
}

// Gives the name in OpenSSL's one-line form, such as "/CN=.../O=...". Text that does not fit the
// buffer is cut off, but stays terminated.
QString nameText(const X509_NAME *name)
{
    char buffer[256];
    X509_NAME_oneline(name, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// Ignores the requested size and returns the same bytes on each call, so the caller must supply as
// many as the code under test needs. The bytes are captured by value and outlive the argument.
Ssl::RandomSource fixedRandom(const QByteArray &bytes)
{
    return [bytes](qsizetype) { return std::optional<QByteArray>(bytes); };
}

} // namespace

// The P-256 key is generated once, when the test object is built, and is shared by the tests that
// sign.
class TestSelfSignedCertificate : public QObject
{
    Q_OBJECT

    Ssl::PKeyPtr m_key = Ssl::generateP256Key();

private Q_SLOTS:
    // The rows sit on both sides of each point where the length field grows. Up to 127 the length
    // is a single byte; beyond that, the first byte is 0x80 plus the number of length bytes, which
    // follow with the highest first. So 128 gives 81 80, 256 gives 82 01 00 and 65536 gives 83 01
    // 00 00.
    void lengthForms_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("empty") << 0 << QByteArray::fromHex("0400");
        QTest::newRow("127") << 127 << QByteArray::fromHex("047F");
        QTest::newRow("128") << 128 << QByteArray::fromHex("048180");
        QTest::newRow("255") << 255 << QByteArray::fromHex("0481FF");
        QTest::newRow("256") << 256 << QByteArray::fromHex("04820100");
        QTest::newRow("65535") << 65535 << QByteArray::fromHex("0482FFFF");
        QTest::newRow("65536") << 65536 << QByteArray::fromHex("0483010000");
    }
    void lengthForms()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, header);
        const QByteArray content(size, 'x');
        QCOMPARE(derEncode(0x04, content), header + content);
    }

    void validityTimes_data()
    {
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QByteArray>("encoded");
        // The literal is split after the two header bytes because a hex escape takes in every hex
        // digit that follows: joined up, \x0D would swallow the digits of the date.
        QTest::newRow("first UTCTime year")
            << utc(1950, 1, 1, 0, 0, 0) << QByteArray("\x17\x0D" "500101000000Z");
        QTest::newRow("ordinary") << utc(2024, 3, 9, 7, 5, 3) << QByteArray("\x17\x0D" "240309070503Z");
        QTest::newRow("last UTCTime second")
            << utc(2049, 12, 31, 23, 59, 59) << QByteArray("\x17\x0D" "491231235959Z");
        QTest::newRow("2050 needs four digits")
            << utc(2050, 1, 1, 0, 0, 0) << QByteArray("\x18\x0F" "20500101000000Z");
        // UTCTime has two year digits, and 49 is read as 2049, so 1949 needs the four-digit form
        // as well.
        QTest::newRow("before 1950") << utc(1949, 12, 31, 23, 59, 59)
                                     << QByteArray("\x18\x0F" "19491231235959Z");
        // India is 5:30 ahead of UTC, so 01:30 on 1 January 2050 is 20:00 on 31 December 2049 and
        // still takes the two-digit form.
        QTest::newRow("year decided in UTC")
            << QDateTime(QDate(2050, 1, 1), QTime(1, 30, 0), QTimeZone(QByteArray("Asia/Kolkata")))
            << QByteArray("\x17\x0D" "491231200000Z");
    }
    void validityTimes()
    {
        QFETCH(QDateTime, instant);
        QFETCH(QByteArray, encoded);
        QCOMPARE(derTime(instant), encoded);
    }

    // The exact bytes are what the phones pin; any drift changes the fingerprint.
    void tbsLayoutIsExact()
    {
        // Has the shape of an uncompressed P-256 point: the marker 04 and then 64 bytes for both
        // coordinates, 65 in all. Fixed filler is enough because nothing is signed here.
        const QByteArray point = QByteArray(1, 0x04) + QByteArray(64, '\x11');
        const QByteArray serial = QByteArray::fromHex("0102030405060708");
        // The lengths are written out by hand and depend on the 11-letter text: each of the two
        // entries takes 22 bytes, and together they make the 44 (2C) in the header. Another name
        // would change all the enclosing lengths too.
        const QByteArray name = QByteArray::fromHex("302C311430120603550403"
                                                    "0C0B")
                                + "Pelicandrop" + QByteArray::fromHex("3114301206035504" "0A0C0B")
                                + "Pelicandrop";
        // The same name appears twice, as issuer before the validity and as subject after it. The
        // header announces F2, or 242 bytes, which with its own 3 bytes gives the 245 checked
        // below.
        const QByteArray expected =
            QByteArray::fromHex("3081F2A003020102020801020304050607 08"
                                "300A06082A8648CE3D040302")
            + name + QByteArray::fromHex("301E170D") + "240309070503Z"
            + QByteArray::fromHex("170D") + "340309070503Z" + name
            + QByteArray::fromHex("3059301306072A8648CE3D020106082A8648CE3D030107034200") + point;
        QCOMPARE(expected.size(), 245);
        QCOMPARE(derTBSCertificate(point, serial, utc(2024, 3, 9, 7, 5, 3),
                                   utc(2034, 3, 9, 7, 5, 3))
                     .toHex(),
                 expected.toHex());
    }

    // In the expected serials the first byte has its top bit cleared, because DER would read it as
    // negative, and its lowest bit set, so it is never zero and the length stays at 8. Thus FF
    // becomes 7F and 80 becomes 01, while the other seven bytes are unchanged.
    void serialIsPositiveAndNonZero_data()
    {
        QTest::addColumn<QByteArray>("random");
        QTest::addColumn<QByteArray>("serial");
        QTest::newRow("zeros") << QByteArray(8, '\0') << QByteArray::fromHex("0100000000000000");
        QTest::newRow("ones") << QByteArray(8, '\xFF') << QByteArray::fromHex("7FFFFFFFFFFFFFFF");
        QTest::newRow("top bit only")
            << QByteArray::fromHex("80AABBCCDDEEFF00") << QByteArray::fromHex("01AABBCCDDEEFF00");
    }
    void serialIsPositiveAndNonZero()
    {
        QFETCH(QByteArray, random);
        QFETCH(QByteArray, serial);
        QCOMPARE(makeSerial(fixedRandom(random)), std::optional<QByteArray>(serial));
    }

    // OpenSSL's parser is the judge: the certificate must read back with the
    // fields we meant, verify with its own key, and switch to GeneralizedTime
    // exactly when its end falls in 2050 or later.
    void certificateReadsBack_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("notBefore");
        QTest::addColumn<QDateTime>("notAfter");
        QTest::addColumn<int>("notAfterType");
        // The encoded times carry whole seconds only, so the 987 milliseconds must not appear in
        // what is read back.
        QTest::newRow("ordinary, milliseconds dropped")
            << utc(2024, 3, 9, 7, 5, 3).addMSecs(987) << utc(2024, 3, 9, 7, 5, 3)
            << utc(2034, 3, 9, 7, 5, 3) << V_ASN1_UTCTIME;
        // Berlin is two hours ahead of UTC in July, so 00:30 on 1 July is 22:30 on 30 June, and
        // the end ten years later falls on 30 June too.
        QTest::newRow("local clock")
            << QDateTime(QDate(2024, 7, 1), QTime(0, 30, 0), QTimeZone(QByteArray("Europe/Berlin")))
            << utc(2024, 6, 30, 22, 30, 0) << utc(2034, 6, 30, 22, 30, 0) << V_ASN1_UTCTIME;
        // This row and the next start one second apart, on either side of the change of time
        // format.
        QTest::newRow("ends in 2049") << utc(2039, 12, 31, 23, 59, 59) << utc(2039, 12, 31, 23, 59, 59)
                                      << utc(2049, 12, 31, 23, 59, 59) << V_ASN1_UTCTIME;
        QTest::newRow("ends in 2050") << utc(2040, 1, 1, 0, 0, 0) << utc(2040, 1, 1, 0, 0, 0)
                                      << utc(2050, 1, 1, 0, 0, 0) << V_ASN1_GENERALIZEDTIME;
        // 2050 has no 29 February, so the end moves back to the 28th.
        QTest::newRow("leap day") << utc(2040, 2, 29, 12, 0, 0) << utc(2040, 2, 29, 12, 0, 0)
                                  << utc(2050, 2, 28, 12, 0, 0) << V_ASN1_GENERALIZEDTIME;
    }
    void certificateReadsBack()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, notBefore);
        QFETCH(QDateTime, notAfter);
        QFETCH(int, notAfterType);

        // No random source is passed, so further down the serial is checked by its shape and not
        // by its value.
        const std::optional<QByteArray> der = buildSelfSignedCertificate(m_key.get(), now);
        QVERIFY(der);
        // 30 82 means the outer length takes two bytes, which makes the header four bytes long.
        // The mid(4) at the end depends on that.
        QVERIFY(der->startsWith(QByteArray::fromHex("3082")));
        const Ssl::X509Ptr certificate = Ssl::x509FromDer(*der);
        QVERIFY(certificate);

        // The key is borrowed from the certificate, as are the names, serial and times read below,
        // so none of them is freed here.
        EVP_PKEY *publicKey = X509_get0_pubkey(certificate.get());
        QVERIFY(publicKey);
        // Compared with 1 and not just tested for truth, because OpenSSL can report errors in
        // these two calls as negative numbers.
        QCOMPARE(EVP_PKEY_eq(publicKey, m_key.get()), 1);
        QCOMPARE(X509_verify(certificate.get(), publicKey), 1);
        QCOMPARE(X509_get_version(certificate.get()), X509_VERSION_3);
        QCOMPARE(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
        QCOMPARE(X509_get_ext_count(certificate.get()), 0);
        QCOMPARE(nameText(X509_get_subject_name(certificate.get())),
                 QStringLiteral("/CN=Pelicandrop/O=Pelicandrop"));
        QCOMPARE(X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                               X509_get_issuer_name(certificate.get())),
                 0);

        const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate.get());
        QCOMPARE(ASN1_STRING_length(serial), 8);
        QCOMPARE(ASN1_STRING_type(serial), V_ASN1_INTEGER); // positive
        // The mask picks the top and lowest bits of the first byte: the top one must be clear and
        // the lowest one set, as in the serial test.
        QCOMPARE(ASN1_STRING_get0_data(serial)[0] & 0x81, 0x01);

        QCOMPARE(asn1Time(X509_get0_notBefore(certificate.get())), notBefore);
        QCOMPARE(asn1Time(X509_get0_notAfter(certificate.get())), notAfter);
        QCOMPARE(ASN1_STRING_type(X509_get0_notAfter(certificate.get())), notAfterType);
        // With both times in the short form, the body has the same F2 length as in
        // tbsLayoutIsExact. A four-digit end year adds two bytes, so those rows are left out.
        if (notAfterType == V_ASN1_UTCTIME)
            QVERIFY(der->mid(4).startsWith(QByteArray::fromHex("3081F2A00302010202 08")));
    }

    void refusesWhatItCannotSign()
    {
        // A random source that delivers nothing must stop the build, since there would be no
        // serial to use.
        QVERIFY(!buildSelfSignedCertificate(m_key.get(), utc(2024, 1, 1, 0, 0, 0),
                                            [](qsizetype) { return std::optional<QByteArray>(); }));
        const Ssl::PKeyPtr otherCurve(EVP_EC_gen(SN_secp384r1));
        // Proves that the P-384 key exists, so that the refusal below is due to its curve and not
        // to a null key, which is tried separately.
        QVERIFY(otherCurve);
        QVERIFY(!buildSelfSignedCertificate(otherCurve.get(), utc(2024, 1, 1, 0, 0, 0)));
        QVERIFY(!buildSelfSignedCertificate(nullptr, utc(2024, 1, 1, 0, 0, 0)));
    }
};

PD_TEST_MAIN(TestSelfSignedCertificate)
#include "tst_selfsignedcertificate.moc"
