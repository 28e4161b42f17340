/*
 * Checks the arithmetic and the wording behind the pairing sheet as plain functions. The requested
 * seconds become a lifetime, a countdown is started with it, and progress and end are computed
 * from a time passed in by the caller. The urgent state is derived from the progress, not from the
 * time. Since the test supplies each moment itself, nothing here waits or needs a running clock.
 */
#include "app/pairing/pairingcountdown.h"
#include "app/pairing/pairingsheet.h"
#include "testenvironment.h"

#include <QTest>

#include <limits>

// The pairing code's countdown and the sheet's texts, without widgets.

using namespace std::chrono_literals;

class TestPairingCountdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The life the phone asks for, kept in 64-bit milliseconds and clamped:
    // a huge number neither overflows nor runs for days, none or a negative
    // one is the default instead of expiring at once.
    void lifetime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("default") << 20 << qint64(20000);
        QTest::newRow("zero") << 0 << qint64(20000);
        QTest::newRow("negative") << -5 << qint64(20000);
        // One second is accepted as it is; the default replaces zero and negative values, not
        // short ones.
        QTest::newRow("smallest") << 1 << qint64(1000);
        QTest::newRow("ten minutes") << 600 << qint64(600000);
        QTest::newRow("above ten minutes") << 601 << qint64(600000);
        QTest::newRow("largest int") << std::numeric_limits<int>::max() << qint64(600000);
        QTest::newRow("smallest int") << std::numeric_limits<int>::min() << qint64(20000);
    }
    void lifetime()
    {
        QFETCH(int, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(qint64(PairingCountdown::lifetime(seconds).count()), ms);
    }

    // With 20 s: blue down to exactly a quarter (5 s left), red below it,
    // empty and run out at 20 s.
    void progress_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("urgent");
        QTest::addColumn<bool>("runOut");
        // Progress is the share of life left: at 15100 ms it is 4900 / 20000 = 0.245, just under
        // the quarter.
        QTest::newRow("start") << qint64(0) << 1.0 << false << false;
        QTest::newRow("half") << qint64(10000) << 0.5 << false << false;
        QTest::newRow("a quarter left is blue") << qint64(15000) << 0.25 << false << false;
        QTest::newRow("under a quarter is red") << qint64(15100) << 0.245 << true << false;
        QTest::newRow("last millisecond") << qint64(19999) << 0.00005 << true << false;
        QTest::newRow("end") << qint64(20000) << 0.0 << true << true;
        // Past the end the progress stays at 0 and does not turn negative.
        QTest::newRow("after the end") << qint64(31000) << 0.0 << true << true;
    }
    void progress()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(double, progress);
        QFETCH(bool, urgent);
        QFETCH(bool, runOut);
        PairingCountdown countdown;
        // Starts at 5 s instead of 0, so a countdown that took the current time for the elapsed
        // time would fail.
        const Clock::Duration start = 5s;
        countdown.start(start, PairingCountdown::lifetime(20));
        const Clock::Duration now = start + std::chrono::milliseconds(elapsedMs);
        // An absolute tolerance, because a relative one is of no use around 0. It is far smaller
        // than the least nonzero value in the rows, 0.00005.
        QVERIFY(qAbs(countdown.progress(now) - progress) < 1e-9);
        QCOMPARE(PairingCountdown::isUrgent(countdown.progress(now)), urgent);
        QCOMPARE(countdown.hasRunOut(now), runOut);
    }

    // The groups are the first three and the last three characters, taken independently of each
    // other. With five digits the middle one appears in both, with seven the middle one in
    // neither, and a code shorter than three is shown whole twice.
    void pinGroups_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("six digits") << "482913"
                                    << "482"
                                    << "913";
        QTest::newRow("leading zeros") << "007300"
                                       << "007"
                                       << "300";
        QTest::newRow("five overlap") << "12345"
                                      << "123"
                                      << "345";
        QTest::newRow("seven leave a gap") << "1234567"
                                           << "123"
                                           << "567";
        QTest::newRow("two") << "12"
                             << "12"
                             << "12";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void pinGroups()
    {
        QFETCH(QString, pin);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const auto groups = PairingSheetTexts::pinGroups(pin);
        QCOMPARE(groups.first, first);
        QCOMPARE(groups.second, last);
    }

    void title()
    {
        QCOMPARE(PairingSheetTexts::title(QStringLiteral("Pixel 8")),
                 QStringLiteral("Pair with Pixel 8"));
        // A phone without a name gets the general word, so the title does not end after "with".
        QCOMPARE(PairingSheetTexts::title(std::nullopt), QStringLiteral("Pair with Device"));
    }
};

PD_TEST_GUI_MAIN(TestPairingCountdown)
#include "tst_pairingcountdown.moc"
