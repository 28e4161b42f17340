/*
 * Checks how a failed transfer is turned into a UrlError and how such errors are told apart. The
 * first test feeds curl results, errno values and error texts to UrlError::fromCurl and compares
 * the numeric code. The second builds three cancellations with one shared code and checks what
 * their reasons change.
 */
#include "platform/http/urlerror.h"

#include "testenvironment.h"

#include <QCoreApplication>
#include <QTest>

#include <curl/curl.h>

#include <cerrno>

class TestUrlError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void curlResultsMapToCodes_data()
    {
        QTest::addColumn<int>("curlCode");
        QTest::addColumn<int>("osErrno");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("expected");

        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << int(ECONNREFUSED) << QString()
                                 << -1004;
        // Same curl result as in the row above; errno alone separates -1009 from -1004.
        QTest::newRow("no route") << int(CURLE_COULDNT_CONNECT) << int(ENETUNREACH) << QString()
                                  << -1009;
        QTest::newRow("unknown host") << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << QString() << -1003;
        QTest::newRow("timed out") << int(CURLE_OPERATION_TIMEDOUT) << 0 << QString() << -1001;
        QTest::newRow("cut mid-body") << int(CURLE_PARTIAL_FILE) << 0 << QString() << -1005;
        QTest::newRow("reset") << int(CURLE_RECV_ERROR) << int(ECONNRESET) << QString() << -1005;
        QTest::newRow("dropped mid-upload")
            << int(CURLE_SEND_FAIL_REWIND) << 0 << QString() << -1005;
        QTest::newRow("handshake") << int(CURLE_SSL_CONNECT_ERROR) << 0 << QString() << -1200;
        // The curl result equals that of the plain handshake row, so the alert named in the text
        // has to decide: -1205 instead of -1200.
        QTest::newRow("our certificate refused in the handshake")
            << int(CURLE_SSL_CONNECT_ERROR) << 0
            << QStringLiteral("error:0A000412:SSL routines::sslv3 alert bad certificate") << -1205;
        // In TLS 1.3 a client can finish its handshake before the server has judged its
        // certificate, so the refusal may only show up on a read. The text must outrank the
        // receive error, which gives -1005 in the reset row.
        QTest::newRow("our certificate refused after it")
            << int(CURLE_RECV_ERROR) << 0
            << QStringLiteral("SSL_read: error:0A00045C:SSL routines::tlsv13 alert certificate "
                              "required")
            << -1205;
        QTest::newRow("not http") << int(CURLE_WEIRD_SERVER_REPLY) << 0 << QString() << -1011;
        QTest::newRow("something else") << int(CURLE_OUT_OF_MEMORY) << 0 << QString() << -1;
    }
    void curlResultsMapToCodes()
    {
        QFETCH(int, curlCode);
        QFETCH(int, osErrno);
        QFETCH(QString, detail);
        QFETCH(int, expected);

        const UrlError error = UrlError::fromCurl(curlCode, osErrno, detail);
        QCOMPARE(error.codeValue(), expected);
        QCOMPARE(error.reason(), UrlErrorReason::transport);
        // The text may steer the choice of the code, yet it is handed on unchanged.
        QCOMPARE(error.detail(), detail);
    }

    // Failures that share a code stay apart by their reason, and only the
    // owner's own cancels count as nothing to show.
    void reasonsTellSharedCodesApart()
    {
        const UrlError pin(UrlErrorCode::cancelled, UrlErrorReason::pinMismatch);
        const UrlError user(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);
        const UrlError closed(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed);
        QVERIFY(pin.isCancelled() && user.isCancelled() && closed.isCancelled());
        QVERIFY(pin.isPinMismatch() && !user.isPinMismatch());
        QVERIFY(!pin.isOwnCancel() && user.isOwnCancel() && closed.isOwnCancel());
        // The codes are equal, so the comparison has to take in the reason.
        QVERIFY(!(pin == user));
        // Both read the same in the description, so the log text has to carry the difference.
        QCOMPARE(pin.description(), user.description());
        QVERIFY(pin.logText().contains(QStringLiteral("fingerprint mismatch")));
    }
};

PD_TEST_MAIN(TestUrlError)
#include "tst_urlerror.moc"
