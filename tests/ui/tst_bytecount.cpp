/*
 * Pins the exact text that ByteCount::format and ByteCount::speed return for byte counts and
 * rates, in decimal units where 1,000 bytes make a KB. Qt Test pairs each test slot with the slot
 * of the same name ending in _data, runs that one first to fill a table, then calls the test once
 * per row. QFETCH finds a column by its name and type, so both slots of a pair must agree on them.
 * The locale is always passed in, which keeps the machine's own settings out of the results.
 */
#include "ui/bytecount.h"

#include "testenvironment.h"

#include <QTest>

#include <limits>

class TestByteCount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_data();
    void format();
    void localeSeparators_data();
    void localeSeparators();
    void speed_data();
    void speed();
};

void TestByteCount::format_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    // The count doubles as the row's name, so a failure report shows which input broke.
    const auto row = [](qint64 bytes, const char *expected) {
        QTest::addRow("%lld", bytes) << bytes << QString::fromUtf8(expected);
    };
    // Below 1 kB the count itself, in words that follow it: an empty file
    // is not "Zero KB", and a few bytes are not a kilobyte.
    row(0, "0 bytes");
    row(1, "1 byte");
    row(2, "2 bytes");
    row(6, "6 bytes");
    row(500, "500 bytes");
    row(999, "999 bytes");
    row(1000, "1 KB");
    row(1499, "1 KB");
    // Halves round up.
    row(1500, "2 KB");
    row(12345, "12 KB");
    row(999499, "999 KB");
    // Rounds to 1,000 KB: shown in the next unit.
    row(999500, "1 MB");
    row(1000000, "1 MB");
    row(1049999, "1 MB");
    // MB keeps one decimal and drops a trailing zero: 1,049,999 rounds to 1.0 and shows as "1 MB",
    // while 1,050,000 is exactly 1.05 and rounds up to 1.1.
    row(1050000, "1.1 MB");
    row(1500000, "1.5 MB");
    row(1549999, "1.5 MB");
    row(1550000, "1.6 MB");
    row(999949999, "999.9 MB");
    row(999950000, "1 GB");
    row(1000000000, "1 GB");
    row(2300000000, "2.3 GB");
    // GB keeps two decimals, so 2.344999999 stays at 2.34 and an exact 2.345 goes up to 2.35.
    row(2344999999, "2.34 GB");
    row(2345000000, "2.35 GB");
    row(1234567890123, "1,234.57 GB");
    // GB is the largest unit, and the extremes neither overflow nor wrap.
    row(std::numeric_limits<qint64>::max(), "9,223,372,036.85 GB");
    row(-6, "-6 bytes");
    // Negative halves round away from zero: -1.5 becomes -2, mirroring 1500.
    row(-1500, "-2 KB");
    // The minimum has no positive counterpart in qint64, so simply negating it would overflow.
    row(std::numeric_limits<qint64>::min(), "-9,223,372,036.85 GB");
}

void TestByteCount::format()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(ByteCount::format(bytes, QLocale(QLocale::English, QLocale::UnitedStates)), expected);
}

void TestByteCount::speed_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<QString>("expected");
    // A trickle is shown as it is, not as "1 KB/s".
    QTest::newRow("0") << qint64(0) << QStringLiteral("0 bytes/s");
    QTest::newRow("1") << qint64(1) << QStringLiteral("1 byte/s");
    QTest::newRow("2") << qint64(2) << QStringLiteral("2 bytes/s");
    QTest::newRow("512") << qint64(512) << QStringLiteral("512 bytes/s");
    QTest::newRow("999") << qint64(999) << QStringLiteral("999 bytes/s");
    QTest::newRow("1000") << qint64(1000) << QStringLiteral("1 KB/s");
    QTest::newRow("1499") << qint64(1499) << QStringLiteral("1 KB/s");
    QTest::newRow("4.2 MB") << qint64(4200000) << QStringLiteral("4.2 MB/s");
}

void TestByteCount::speed()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QString, expected);
    QCOMPARE(ByteCount::speed(bytesPerSecond, QLocale(QLocale::English, QLocale::UnitedStates)),
             expected);
}

void TestByteCount::localeSeparators_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::newRow("de MB") << german << qint64(1500000) << QStringLiteral("1,5 MB");
    QTest::newRow("de GB") << german << qint64(1234567890123) << QStringLiteral("1.234,57 GB");
    // 123.456789 rounds to one decimal, written with a comma.
    QTest::newRow("de MB rounded") << german << qint64(123456789) << QStringLiteral("123,5 MB");
    const QLocale french(QLocale::French, QLocale::France);
    QTest::newRow("fr GB") << french << qint64(2345000000) << QStringLiteral("2,35 GB");
}

void TestByteCount::localeSeparators()
{
    QFETCH(QLocale, locale);
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(ByteCount::format(bytes, locale), expected);
}

// The Q_OBJECT class lives in a .cpp file, so its moc output must be included here, after the
// class definition.
PD_TEST_MAIN(TestByteCount)
#include "tst_bytecount.moc"
