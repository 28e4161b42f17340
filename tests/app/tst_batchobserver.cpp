// The window's handling of a batch against the fake phone: the refreshes of
// the destination pane during and after a batch, the automatic retry (once
// per batch, and only over a connection that is back), the end-of-batch
// notification and the launcher progress.

#include "app/transfers/batchobserver.h"
#include "app/transfers/notificationservice.h"

#include "batchrig.h"
#include "fakenotificationserver.h"
#include "testenvironment.h"

#include <QTest>

namespace {

// The observer of one rig, with a notification server on a private bus, a
// hand-driven sleeper, and one ordered log of the pane refreshes ("mac",
// "phone") and of the observer's log lines.
struct Observed
{
    explicit Observed(BatchRig &rig)
        : server(bus.connect(QStringLiteral("server")))
        , notifications(bus.connect(QStringLiteral("program")), BatchRig::quiet())
    {
        BatchObserver::Options options;
        options.sleeper = &sleeper;
        options.notifications = &notifications;
        options.uiLog = recorder();
        options.transferLog = recorder();
        options.windowIsActive = [this] { return windowActive; };
        observer = std::make_unique<BatchObserver>(rig.service.get(), rig.connection.get(),
                                                   &rig.window, options);
        QObject::connect(&rig.window, &WindowState::computerRefreshRequested, observer.get(),
                         [this] { events.append(QStringLiteral("mac")); });
        QObject::connect(&rig.window, &WindowState::phoneRefreshRequested, observer.get(),
                         [this] { events.append(QStringLiteral("phone")); });
    }

    bool isValid() const { return bus.isValid() && server.isValid(); }
    // What the window answers when asked whether it is the active one.
    bool windowActive = false;
    // The bus is there and the server has answered the permission question.
    bool waitUntilReady()
    {
        return isValid() &&
               QTest::qWaitFor([this] { return notifications.isAuthorized(); }, 10000);
    }

    LogFunction recorder()
    {
        return [this](LogLevel level, const QString &message,
                      const std::optional<LogContext> &context) {
            QString line = logLevelText(level) + u' ' + message;
            if (context) {
                for (auto it = context->cbegin(); it != context->cend(); ++it)
                    line += u' ' + it.key() + u'=' + it.value().toString();
            }
            events.append(line);
        };
    }

    QStringList notificationTexts() const
    {
        QStringList texts;
        for (const ReceivedNotification &notification : server.notifications())
            texts.append(notification.summary + QStringLiteral(": ") + notification.body);
        return texts;
    }

    int count(const QString &event) const { return int(events.count(event)); }

    // Every notification posted so far has reached the server (the bus
    // keeps the order of one connection's calls), without the one sent to
    // find out.
    bool flushNotifications()
    {
        const qsizetype before = server.notifications().size();
        notifications.post(UserNotification::complete(1, QStringLiteral("flush"), false));
        if (!QTest::qWaitFor([&] { return server.notifications().size() > before; }, 10000))
            return false;
        return server.notifications().constLast().body.endsWith(QStringLiteral("flush"));
    }

    PrivateBus bus;
    FakeNotificationServer server;
    NotificationService notifications;
    ManualSleeper sleeper;
    QStringList events;
    std::unique_ptr<BatchObserver> observer;
};

const QString retryLine = QStringLiteral("info Connection recovered — auto-retrying failed items");
const QString tick = QStringLiteral("debug Refresh tick (during transfer)");
const QString started = QStringLiteral("info Refresh timer started direction=toMac");
const QString done = QStringLiteral("info Refresh timer done");

QString post(int n)
{
    return QStringLiteral("debug Post-transfer refresh ") + QString::number(n) +
           QStringLiteral("/3");
}

// Two files to the computer. While the first one waits for its conflict
// answer, the phone stops answering the heartbeat (the connection is then
// reconnecting) and begins to refuse downloads. The test answers the
// conflict.
bool holdWhileReconnecting(BatchRig &rig)
{
    rig.destination.write(QStringLiteral("a.txt"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.txt"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.txt"), "bbbbbbbb")});
    if (!QTest::qWaitFor([&rig] { return rig.service->conflict().fileName().has_value(); }, 10000))
        return false;
    rig.api->answerNext(QStringLiteral("/api/v2/info"), 500, -1);
    if (!QTest::qWaitFor([&rig] { return rig.connection->heartbeat().isReconnecting(); }, 10000))
        return false;
    rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 500, -1);
    return true;
}

// The download batches' end beacons the phone got.
qsizetype endBeacons(const BatchRig &rig)
{
    const QList<FakePhoneBeacon> beacons = rig.api->beacons();
    return std::count_if(beacons.cbegin(), beacons.cend(), [](const FakePhoneBeacon &beacon) {
        return beacon.kind == QStringLiteral("download-session/end");
    });
}

// Lets the calls queued so far run (the observer's handlers, resumed loops).
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestBatchObserver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refreshesDuringAndAfterABatch();
    void failedBatchIsRetriedOnce();
    void cancelPostsNothing();
    void notificationAtTheEnd_data();
    void notificationAtTheEnd();
    void retryWaitsForTheConnection();
    void droppedConnectionKeepsTheRetry();
    void phoneGoneAtTheEndKeepsTheRetry();
    void batchEndingDisconnectedIsNotRetried();
    void closingTheWindowClearsTheProgress();
    void loopsEndWithTheObserver();
    void progressFraction();
};

void TestBatchObserver::refreshesDuringAndAfterABatch()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    ManualSleeper &sleeper = observed.sleeper;
    QStringList expected;

    // The second file is already there: the batch waits for the answer.
    rig.destination.write(QStringLiteral("b.jpg"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.jpg"), "bbbbbb"),
                  rig.phoneFile(QStringLiteral("c.jpg"), "cc")});
    QTRY_VERIFY(rig.service->conflict().fileName().has_value());
    expected << started << QStringLiteral("mac");
    QTRY_COMPARE(observed.events, expected);
    QVERIFY(rig.connection->heartbeat().isTransferActive());
    // The refresh loop sleeps 2 s, the progress loop 0.5 s.
    QTRY_COMPARE(sleeper.sleeping(), 2);
    auto durations = sleeper.durations();
    std::sort(durations.begin(), durations.end());
    QCOMPARE(durations, (std::vector<std::chrono::milliseconds>{500ms, 2000ms}));

    for (int i = 0; i < 2; ++i) {
        sleeper.wakeAll();
        expected << QStringLiteral("mac") << tick;
        QTRY_COMPARE(observed.events, expected);
    }
    // The first file of 4 + 6 + 2 bytes is there.
    QTRY_COMPARE(observed.notifications.tileProgress(), std::optional<double>(4.0 / 12.0));

    rig.service->resolveConflict(DirectTransferService::ConflictChoice::replace, false);
    QVERIFY(rig.waitUntilIdle());
    // One per finished file, one at the end.
    expected << QStringLiteral("mac") << QStringLiteral("mac") << QStringLiteral("mac");
    QTRY_COMPARE(observed.events, expected);
    QTRY_COMPARE(observed.notificationTexts(),
                 QStringList{QStringLiteral(
                     "Transfer Complete: 3 files transferred from phone to computer")});
    QCOMPARE(observed.notifications.tileProgress(), std::nullopt);
    // Told from the event loop, after the engine's own end.
    QTRY_VERIFY(!rig.connection->heartbeat().isTransferActive());

    // The loop sees the end at its next wake-up, then refreshes three times.
    sleeper.wakeAll();
    expected << QStringLiteral("mac") << tick;
    QTRY_COMPARE(observed.events, expected);
    sleeper.wakeAll();
    expected << QStringLiteral("mac") << post(1);
    QTRY_COMPARE(observed.events, expected);

    // A new batch in the middle of those: its start refreshes once (the
    // finished count drops to 0), and the old loop stops at its next wake-up.
    rig.download({rig.phoneFile(QStringLiteral("d.jpg"), "dddd")});
    QVERIFY(rig.waitUntilIdle());
    expected << QStringLiteral("mac") << started << QStringLiteral("mac") << QStringLiteral("mac");
    QTRY_COMPARE(observed.events, expected);
    sleeper.wakeAll();
    expected << done << QStringLiteral("mac") << tick;
    QTRY_COMPARE(observed.events, expected);
    for (int n = 1; n <= 3; ++n) {
        sleeper.wakeAll();
        expected << QStringLiteral("mac") << post(n);
        if (n == 3)
            expected << done;
        QTRY_COMPARE(observed.events, expected);
    }
    settle();
    QCOMPARE(sleeper.sleeping(), 0);
    QCOMPARE(observed.events, expected);
    QVERIFY(!observed.events.contains(QStringLiteral("phone")));
    QTRY_COMPARE(observed.notificationTexts().size(), 2);
    QCOMPARE(observed.notificationTexts().constLast(),
             QStringLiteral("Transfer Complete: 1 file transferred from phone to computer"));
}

// Every file fails with an error: "Transfer Incomplete", one automatic
// retry, a second "Transfer Incomplete", and no second retry.
void TestBatchObserver::failedBatchIsRetriedOnce()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 500, -1);
    // The retry starts after the engine's end of the run, not inside it.
    int startedInsideTheEnd = 0;
    QObject::connect(rig.service.get(), &DirectTransferService::isTransferringChanged,
                     rig.service.get(), [&](bool running) {
                         if (!running && rig.service->isTransferring())
                             ++startedInsideTheEnd;
                     });

    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.jpg"), "bb")});
    const QString incomplete =
        QStringLiteral("Transfer Incomplete: 2 files failed (from phone to computer)");
    QTRY_COMPARE(observed.notificationTexts(), (QStringList{incomplete, incomplete}));
    QVERIFY(rig.waitUntilIdle());
    settle();
    QVERIFY(!rig.service->isTransferring());
    QCOMPARE(observed.count(retryLine), 1);
    QVERIFY(rig.service->didAutoRetry());
    QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/download/*")), 4);
    QCOMPARE(observed.notificationTexts().size(), 2);
    QCOMPARE(startedInsideTheEnd, 0);
}

void TestBatchObserver::cancelPostsNothing()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    rig.destination.write(QStringLiteral("a.jpg"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.jpg"), "bb")});
    QTRY_VERIFY(rig.service->conflict().fileName().has_value());
    QTRY_VERIFY(observed.notifications.tileProgress().has_value());

    rig.service->cancelTransfer();
    QTRY_VERIFY(observed.events.contains(
        QStringLiteral("debug Transfer ended via user cancel — notification suppressed")));
    settle();
    QCOMPARE(observed.notifications.tileProgress(), std::nullopt);
    QTRY_VERIFY(!observed.server.launcherUpdates().isEmpty() &&
                !observed.server.launcherUpdates().constLast().visible);
    QCOMPARE(observed.count(retryLine), 0);
    QVERIFY(!rig.service->isTransferring());
    QVERIFY(observed.server.notifications().isEmpty());
    QTRY_COMPARE(endBeacons(rig), 2);
    settle();
}

// What the desktop is told at the end of a batch: nothing while the window is
// the active one (it shows the outcome), and never that nothing was
// transferred. A failed batch is retried once, so it ends twice.
void TestBatchObserver::notificationAtTheEnd_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("suppressed");

    const QString complete =
        QStringLiteral("Transfer Complete: 1 file transferred from phone to computer");
    const QString failed =
        QStringLiteral("Transfer Incomplete: 1 file failed (from phone to computer)");
    const QString inFront =
        QStringLiteral("debug Transfer ended in the active window — notification suppressed");
    const QString nothing =
        QStringLiteral("debug Transfer ended with nothing transferred — notification suppressed");
    const QString cancelled =
        QStringLiteral("debug Transfer ended via user cancel — notification suppressed");

    QTest::newRow("complete, window behind")
        << "complete" << false << QStringList{complete} << QStringList{};
    QTest::newRow("complete, window in front")
        << "complete" << true << QStringList{} << QStringList{inFront};
    QTest::newRow("failed, window behind")
        << "failed" << false << QStringList{failed, failed} << QStringList{};
    QTest::newRow("failed, window in front")
        << "failed" << true << QStringList{} << QStringList{inFront, inFront};
    QTest::newRow("all skipped, window behind")
        << "skipped" << false << QStringList{} << QStringList{nothing};
    QTest::newRow("all skipped, window in front")
        << "skipped" << true << QStringList{} << QStringList{nothing};
    QTest::newRow("cancelled, window behind")
        << "cancelled" << false << QStringList{} << QStringList{cancelled};
    QTest::newRow("cancelled, window in front")
        << "cancelled" << true << QStringList{} << QStringList{cancelled};
}

void TestBatchObserver::notificationAtTheEnd()
{
    QFETCH(QString, outcome);
    QFETCH(bool, active);
    QFETCH(QStringList, told);
    QFETCH(QStringList, suppressed);

    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    observed.windowActive = active;

    if (outcome == u"failed")
        rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 500, -1);
    if (outcome == u"skipped" || outcome == u"cancelled")
        rig.destination.write(QStringLiteral("a.txt"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.txt"), "aaaa")});
    if (outcome == u"skipped" || outcome == u"cancelled") {
        QTRY_VERIFY(rig.service->conflict().fileName().has_value());
        if (outcome == u"skipped")
            rig.service->resolveConflict(DirectTransferService::ConflictChoice::skip, false);
        else
            rig.service->cancelTransfer();
    }

    const auto suppressions = [&observed] {
        return observed.events.filter(QStringLiteral("notification suppressed"));
    };
    QTRY_COMPARE_WITH_TIMEOUT(suppressions(), suppressed, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(observed.notificationTexts(), told, 20000);
    QVERIFY(rig.waitUntilIdle());
    settle();
    QVERIFY(observed.flushNotifications());
    QCOMPARE(observed.notificationTexts().first(told.size()), told);
    QCOMPARE(observed.notificationTexts().size(), told.size() + 1);
    QCOMPARE(suppressions(), suppressed);
    if (outcome == u"cancelled")
        QTRY_COMPARE(endBeacons(rig), 2);
}

// The connection is lost while the batch runs and comes back after it
// ended: the failed file is retried when reconnecting ends, not before.
void TestBatchObserver::retryWaitsForTheConnection()
{
    BatchRig rig(100ms);
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    QVERIFY(holdWhileReconnecting(rig));
    // The phone answers again as soon as the batch has ended.
    QObject::connect(rig.service.get(), &DirectTransferService::isTransferringChanged,
                     rig.service.get(), [&rig](bool running) {
                         if (!running)
                             rig.api->clearFaults();
                     });
    rig.service->resolveConflict(DirectTransferService::ConflictChoice::skip, false);

    QTRY_COMPARE(observed.notificationTexts().value(0),
                 QStringLiteral("Transfer Incomplete: 1 file failed (from phone to computer)"));
    QTRY_VERIFY(!rig.connection->heartbeat().isReconnecting());
    QTRY_COMPARE(observed.count(retryLine), 1);
    QVERIFY(rig.waitUntilIdle());
    QTRY_COMPARE(observed.notificationTexts().size(), 2);
    QCOMPARE(observed.notificationTexts().constLast(),
             QStringLiteral("Transfer Complete: 1 file transferred from phone to computer"));
    QCOMPARE(rig.destination.read(QStringLiteral("b.txt")), QByteArray("bbbbbbbb"));
    QCOMPARE(rig.destination.read(QStringLiteral("a.txt")), QByteArray("older"));
    QVERIFY(rig.connection->isConnected());
}

// Reconnecting ends because the connection was given up: nothing is
// retried, nothing claims a recovery, and the batch keeps its retry.
void TestBatchObserver::droppedConnectionKeepsTheRetry()
{
    BatchRig rig(60ms);
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    QVERIFY(holdWhileReconnecting(rig));
    rig.service->resolveConflict(DirectTransferService::ConflictChoice::skip, false);
    QVERIFY(rig.waitUntilIdle());

    // Three missed heartbeats after the batch: the connection is given up.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.connection->isConnected(), 10000);
    settle();
    QVERIFY(!rig.connection->heartbeat().isReconnecting());
    QCOMPARE(observed.count(retryLine), 0);
    QVERIFY(!rig.service->didAutoRetry());
    QVERIFY(!rig.service->isTransferring());
    QCOMPARE(observed.notificationTexts(),
             QStringList{
                 QStringLiteral("Transfer Incomplete: 1 file failed (from phone to computer)")});
}

// The phone went away with the batch, before any heartbeat missed: the
// connection still counts as up, but the phone is asked before the retry
// is spent, and nothing claims a recovery.
void TestBatchObserver::phoneGoneAtTheEndKeepsTheRetry()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    rig.api->dropNext(QStringLiteral("/api/v2/download/*"), 0, -1);
    QObject::connect(rig.service.get(), &DirectTransferService::isTransferringChanged,
                     rig.service.get(), [&rig](bool running) {
                         if (!running)
                             rig.phone.stop();
                     });

    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.jpg"), "bb")});
    QVERIFY(rig.waitUntilIdle());
    QTRY_VERIFY(observed.events.contains(
        QStringLiteral("info Auto-retry waits — the phone does not answer")));
    settle();
    QVERIFY(rig.connection->isConnected());
    QCOMPARE(observed.count(retryLine), 0);
    QVERIFY(!rig.service->didAutoRetry());
    QCOMPARE(rig.service->batch().failedCount(), 2);
}

// The user disconnected during the batch: its end retries nothing.
void TestBatchObserver::batchEndingDisconnectedIsNotRetried()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.waitUntilReady(), qPrintable(observed.bus.error()));
    rig.destination.write(QStringLiteral("a.txt"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.txt"), "aaaa"),
                  rig.phoneFile(QStringLiteral("b.txt"), "bbbbbbbb")});
    QTRY_VERIFY(rig.service->conflict().fileName().has_value());
    rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 500, 1);
    rig.connection->disconnect();
    rig.service->resolveConflict(DirectTransferService::ConflictChoice::skip, false);
    QVERIFY(rig.waitUntilIdle());
    QTRY_COMPARE(observed.notificationTexts().size(), 1);
    settle();
    QCOMPARE(observed.count(retryLine), 0);
    QVERIFY(!rig.service->didAutoRetry());
    QVERIFY(!rig.service->isTransferring());
    QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/download/*")), 1);
}

void TestBatchObserver::closingTheWindowClearsTheProgress()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.isValid(), qPrintable(observed.bus.error()));
    rig.destination.write(QStringLiteral("a.jpg"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa")});
    QTRY_VERIFY(rig.service->conflict().fileName().has_value());
    QTRY_COMPARE(observed.sleeper.sleeping(), 2);
    QVERIFY(observed.notifications.tileProgress().has_value());

    observed.observer->windowDisappeared();
    QCOMPARE(observed.notifications.tileProgress(), std::nullopt);
    observed.sleeper.wakeAll();
    // The refresh loop goes on; the progress loop is over.
    QTRY_COMPARE(observed.count(tick), 1);
    settle();
    QCOMPARE(observed.sleeper.sleeping(), 1);
    QCOMPARE(observed.notifications.tileProgress(), std::nullopt);
    QVERIFY(rig.service->isTransferring());
    rig.service->cancelTransfer();
    // The cancel's end beacon and the batch's own reach the phone before the
    // test ends.
    QTRY_COMPARE(endBeacons(rig), 2);
    settle();
}

// The window goes while both loops wait: their waits end at once and the
// loops with them, with no refresh and no log line after the observer.
void TestBatchObserver::loopsEndWithTheObserver()
{
    BatchRig rig;
    QVERIFY(rig.connect());
    Observed observed(rig);
    QVERIFY2(observed.isValid(), qPrintable(observed.bus.error()));
    rig.destination.write(QStringLiteral("a.jpg"), "older");
    rig.download({rig.phoneFile(QStringLiteral("a.jpg"), "aaaa")});
    QTRY_VERIFY(rig.service->conflict().fileName().has_value());
    QTRY_COMPARE(observed.sleeper.sleeping(), 2);
    QCOMPARE(observed.sleeper.unfinished(), 2);
    const QStringList before = observed.events;

    observed.observer.reset();
    QTRY_COMPARE(observed.sleeper.unfinished(), 0);
    settle();
    QCOMPARE(observed.events, before);
    // The batch ends on its own, its end beacon answered, before the test ends.
    rig.service->resolveConflict(DirectTransferService::ConflictChoice::skip, false);
    QVERIFY(rig.waitUntilIdle());
    settle();
}

void TestBatchObserver::progressFraction()
{
    using Status = TransferItem::Status;
    const auto item = [](qint64 size, Status status, qint64 bytes = 0) {
        TransferItem made;
        made.size = size;
        made.status = status;
        made.bytesTransferred = bytes;
        return made;
    };
    QCOMPARE(BatchObserver::progressFraction({}), 0.0);
    QCOMPARE(BatchObserver::progressFraction({item(0, Status::completed)}), 0.0);
    QCOMPARE(BatchObserver::progressFraction({item(100, Status::completed),
                                              item(100, Status::transferring, 50),
                                              item(100, Status::failed, 90),
                                              item(100, Status::pending)}),
             150.0 / 400.0);
    // A phone that claims more than a file holds, or sizes beyond any sum.
    QCOMPARE(BatchObserver::progressFraction({item(10, Status::transferring, 500)}), 1.0);
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    const double huge = BatchObserver::progressFraction(
        {item(most, Status::completed), item(most, Status::transferring, most), item(5, Status::pending)});
    QVERIFY(huge >= 0.0 && huge <= 1.0);
}

PD_TEST_GUI_MAIN(TestBatchObserver)
#include "tst_batchobserver.moc"
