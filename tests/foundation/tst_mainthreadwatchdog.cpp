/*
 * Tests the hang watchdog in two ways: with a hand-driven clock and ping queue, and with its own
 * thread against a main thread that really blocks. In the scripted rows a step either moves the
 * fake clock and calls check(), or runs the pings queued so far; the recorded log lines must then
 * equal the row's list, order included. The helper functions build those expected lines. The
 * threaded test checks the order and content of selected messages instead.
 */
#include "foundation/mainthreadwatchdog.h"
#include "logrecorder.h"
#include "testenvironment.h"

#include <QTest>

using namespace std::chrono_literals;
using Records = QList<LogRecorder::Record>;
Q_DECLARE_METATYPE(Records)

namespace {

LogRecorder::Record hang(int consecutive)
{
    return {LogLevel::error, QStringLiteral("MAIN THREAD HANG DETECTED"),
            LogContext{{QStringLiteral("duration"), QStringLiteral(">2.0s")},
                       {QStringLiteral("consecutiveHangs"), consecutive}}};
}

LogRecorder::Record hangContext()
{
    // threadCount depends on the threads of the test process; checked apart.
    return {LogLevel::error, QStringLiteral("Main thread hang context"),
            LogContext{{QStringLiteral("runLoopModes"), QString()}}};
}

LogRecorder::Record recovered(int total)
{
    return {LogLevel::info, QStringLiteral("Main thread recovered from hang"),
            LogContext{{QStringLiteral("totalHangs"), total}}};
}

} // namespace

class TestMainThreadWatchdog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Ticks driven by hand at given times (ms); "a" lets the main thread
    // answer every ping sent so far.
    void hangsAndRecoveries_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<Records>("expected");
        // An old answer alone is no hang: at t3000 the last answer dates from t0, 3 s back, yet
        // nothing is logged because no ping is left waiting.
        QTest::newRow("every ping answered: silence") << "t0 a t3000 a t6000 a t9000" << Records{};
        QTest::newRow("one missed tick, then recovery")
            << "t0 t3000 a t6000" << Records{hang(1), hangContext(), recovered(1)};
        // The hang at t9000 comes 6 s after the report at t3000, so it is not reported, but its
        // recovery at t12000 is. The total is 1 again, as the count restarts after a recovery.
        QTest::newRow("two hangs 6 s apart: one report, two recoveries")
            << "t0 t3000 a t6000 t9000 a t12000"
            << Records{hang(1), hangContext(), recovered(1), recovered(1)};
        // The ticks from t3000 to t15000 are hung ticks 1 to 5. At t12000 the last report is 9 s
        // old and the fourth stays silent; at t15000 it is 12 s old and the fifth is reported.
        QTest::newRow("long hang: reported again only after more than 10 s")
            << "t0 t3000 t6000 t9000 t12000 t15000 a t18000"
            << Records{hang(1), hangContext(), hang(5), hangContext(), recovered(5)};
        // After the recovery, t10000, t13000 and t13001 are hung ticks 1 to 3. The second falls
        // exactly 10 s after the report at t3000 and stays silent; the third, 1 ms later, is
        // reported.
        QTest::newRow("exactly 10 s is not more than 10 s")
            << "t0 t3000 a t6000 t10000 t13000 t13001"
            << Records{hang(1), hangContext(), recovered(1), hang(3), hangContext()};
    }
    void hangsAndRecoveries()
    {
        QFETCH(QString, script);
        QFETCH(Records, expected);

        LogRecorder recorder;
        QList<std::function<void()>> pending;
        auto now = MainThreadWatchdog::Clock::time_point{} + 1h;
        const auto start = now;
        // start() is not called here, so ticks come from check() alone. The clock reads now by
        // reference, which lets a step move it.
        MainThreadWatchdog watchdog(
            {}, recorder.function(),
            [&pending](std::function<void()> ping) { pending.append(std::move(ping)); },
            [&now] { return now; });

        const QStringList steps = script.split(u' ');
        for (const QString &step : steps) {
            if (step == u"a") {
                // The queue is emptied before the pings run, so a ping queued meanwhile would wait
                // for the next "a" and could not disturb this loop.
                for (const auto &ping : std::exchange(pending, {}))
                    ping();
            } else {
                now = start + std::chrono::milliseconds(step.mid(1).toInt());
                watchdog.check();
            }
        }

        Records records = recorder.records();
        for (auto &record : records) {
            if (record.message == u"Main thread hang context") {
                const QString threads =
                    record.context->take(QStringLiteral("threadCount")).toString();
                QVERIFY2(threads == u"multi" || threads == u"single", qPrintable(threads));
            }
        }
        QCOMPARE(records, expected);
    }

    // The real thing: its own ticking thread, pings through the event loop of
    // this (main) thread, which the test blocks until the hang is reported.
    void detectsABlockedMainThread()
    {
        LogRecorder recorder;
        MainThreadWatchdog::Settings settings;
        settings.checkInterval = 20ms;
        settings.reportInterval = 0ms;
        MainThreadWatchdog watchdog(settings, recorder.function());
        watchdog.start();
        // The second start() must have no effect: the checks below allow the started message at
        // index 0 only.
        watchdog.start();
        QVERIFY(watchdog.isStarted());

        // Blocks this thread: no ping can run until the report is in.
        QVERIFY(recorder.waitFor(QStringLiteral("Main thread hang context")));
        // Waiting here runs the event loop, so the queued pings are answered at last and the
        // recovery can be logged.
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.messages().contains(QStringLiteral("Main thread recovered from hang")), 20000);
        watchdog.stop();

        const QStringList messages = recorder.messages();
        QCOMPARE(messages.first(), QStringLiteral("Main thread watchdog started"));
        QCOMPARE(messages.lastIndexOf(QStringLiteral("Main thread watchdog started")), 0);
        QVERIFY(messages.indexOf(QStringLiteral("MAIN THREAD HANG DETECTED")) <
                messages.lastIndexOf(QStringLiteral("Main thread recovered from hang")));
        // The context is in seconds, so 20 ms reads 0.02; the threshold is not set above and shows
        // its default of 2.0.
        QCOMPARE(recorder.records().first().context,
                 std::optional(LogContext{{QStringLiteral("interval"), 0.02},
                                          {QStringLiteral("threshold"), 2.0}}));
    }
};

PD_TEST_MAIN(TestMainThreadWatchdog)
#include "tst_mainthreadwatchdog.moc"
