#include "wire/contentrange.h"

#include "testenvironment.h"

#include <QTest>

// Whether a piece of a download is the one asked for, as its Content-Range
// tells. The header is the phone's word: numbers at the edges of 64 bits
// must give a plain no, never a wrapped-around yes.
class TestContentRange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describesThePieceAskedFor_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("bodySize");
        QTest::addColumn<bool>("describes");

        QTest::newRow("the piece")
            << QByteArray("bytes 100-199/1000") << qint64(100) << qint64(100) << true;
        QTest::newRow("unknown total")
            << QByteArray("bytes 0-9/*") << qint64(0) << qint64(10) << true;
        QTest::newRow("another offset")
            << QByteArray("bytes 100-199/1000") << qint64(0) << qint64(100) << false;
        QTest::newRow("a shorter body")
            << QByteArray("bytes 100-199/1000") << qint64(100) << qint64(99) << false;
        QTest::newRow("past the total")
            << QByteArray("bytes 100-199/150") << qint64(100) << qint64(100) << false;
        QTest::newRow("an empty body")
            << QByteArray("bytes 0-0/10") << qint64(0) << qint64(0) << false;
        QTest::newRow("no range") << QByteArray("bytes */1000") << qint64(0) << qint64(0) << false;
        // last − first + 1 would pass the largest qint64.
        QTest::newRow("the whole 64-bit range")
            << QByteArray("bytes 0-9223372036854775807/*") << qint64(0) << qint64(4) << false;
        QTest::newRow("the largest range at its end")
            << QByteArray("bytes 9223372036854775806-9223372036854775807/*")
            << qint64(9223372036854775806) << qint64(2) << true;
        QTest::newRow("beyond 64 bits")
            << QByteArray("bytes 0-9223372036854775808/*") << qint64(0) << qint64(4) << false;
    }

    void describesThePieceAskedFor()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, offset);
        QFETCH(qint64, bodySize);
        QFETCH(bool, describes);

        QCOMPARE(ContentRange::parse(header).describes(offset, bodySize), describes);
    }
};

PD_TEST_MAIN(TestContentRange)
#include "tst_contentrange.moc"
