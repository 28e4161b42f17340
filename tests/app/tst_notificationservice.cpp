// The end-of-batch notifications and the launcher progress: their texts, what
// reaches a notification server on a private bus, the permission answer, a
// missing server or bus, and the progress drawn over the application icon.

#include "app/transfers/notificationservice.h"
#include "app/transfers/tileprogress.h"

#include "fakenotificationserver.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <QSignalSpy>
#include <QTest>
#include <cmath>

namespace {

// Every log line as "<level> <message> key=value...".
struct LogRecorder
{
    QStringList lines;

    // The returned function holds a pointer to this recorder, so the recorder must stay in place
    // and outlive whatever logs through it.
    LogFunction function()
    {
        return [this](LogLevel level, const QString &message,
                      const std::optional<LogContext> &context) {
            QString line = logLevelText(level) + u' ' + message;
            // The context is optional; a line without one is just level and message. With
            // granted=true the result reads "info Notification auth granted=true".
            if (context) {
                for (auto it = context->cbegin(); it != context->cend(); ++it)
                    line += u' ' + it.key() + u'=' + it.value().toString();
            }
            lines.append(line);
        };
    }
};

// A bus of the test's own with the notification server on it (or, without
// `serving`, only a listener of the launcher signals), and the service under
// test on a connection of its own.
struct OnBus
{
    // Server and service get separate named connections, so the calls between them really cross
    // the bus.
    explicit OnBus(bool serving = true)
        : server(bus.connect(QStringLiteral("server")), serving)
        , service(bus.connect(QStringLiteral("program")), log.function())
    {
    }

    // Covers the bus and the fake server. Whether the service was accepted is a separate question,
    // answered later by isAuthorized().
    bool isValid() const { return bus.isValid() && server.isValid(); }

    // The order of these members matters, because they are built from top to bottom: the bus hands
    // out both connections, the server is there before the service starts, and the recorder exists
    // before the service takes its log function. Destruction runs the other way, so the service
    // goes before the recorder it logs to.
    PrivateBus bus;
    FakeNotificationServer server;
    LogRecorder log;
    NotificationService service;
};

// Handed to the service as they are and expected word for word inside the bodies.
const QString toComputer = QStringLiteral("from phone to computer");
const QString toPhone = QStringLiteral("from computer to phone");

} // namespace

// Qt Test runs these slots in the order of declaration and feeds each test the rows of the slot
// with the same name plus "_data".
class TestNotificationService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
    void identifiersAreNew();
    void postsToTheServer();
    void dropsUntilTheServerAnswers();
    void withoutServer();
    void withoutSessionBus();
    void deliveryFailureIsLogged();
    void launcherProgress();
    void tileDrawing_data();
    void tileDrawing();
};

// The rows pin down how a body is chosen. A complete batch counts its files, with the singular for
// exactly 1. An incomplete one counts the failures alone when nothing completed, and gives both
// numbers without the word "file" once at least one file did.
void TestNotificationService::texts_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<qint64>("failed");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("sound");

    QTest::newRow("one file") << true << qint64(1) << qint64(0) << toComputer
                              << "Transfer Complete" << "1 file transferred from phone to computer"
                              << "transfer.complete" << "complete";
    QTest::newRow("twelve files") << true << qint64(12) << qint64(0) << toComputer
                                  << "Transfer Complete"
                                  << "12 files transferred from phone to computer"
                                  << "transfer.complete" << "complete";
    // Zero completed files still make a complete batch as long as none failed, and zero takes the
    // plural.
    QTest::newRow("all skipped") << true << qint64(0) << qint64(0) << toPhone
                                 << "Transfer Complete"
                                 << "0 files transferred from computer to phone"
                                 << "transfer.complete" << "complete";
    QTest::newRow("one failed") << false << qint64(0) << qint64(1) << toComputer
                                << "Transfer Incomplete" << "1 file failed (from phone to computer)"
                                << "transfer.error" << "dialog-warning";
    QTest::newRow("nothing completed") << false << qint64(0) << qint64(3) << toPhone
                                       << "Transfer Incomplete"
                                       << "3 files failed (from computer to phone)"
                                       << "transfer.error" << "dialog-warning";
    QTest::newRow("some completed") << false << qint64(4) << qint64(2) << toComputer
                                    << "Transfer Incomplete"
                                    << "4 transferred, 2 failed (from phone to computer)"
                                    << "transfer.error" << "dialog-warning";
    // With 1 and 1 the mixed form applies, so there is no singular to choose.
    QTest::newRow("one of each") << false << qint64(1) << qint64(1) << toPhone
                                 << "Transfer Incomplete"
                                 << "1 transferred, 1 failed (from computer to phone)"
                                 << "transfer.error" << "dialog-warning";
}

void TestNotificationService::texts()
{
    QFETCH(bool, complete);
    QFETCH(qint64, completed);
    QFETCH(qint64, failed);
    QFETCH(QString, direction);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, category);
    QFETCH(QString, sound);

    // The last argument asks for the sound. The same notification is built again below without it,
    // and the sound name must then be absent, not an empty string.
    const UserNotification notification =
        complete ? UserNotification::complete(completed, direction, true)
                 : UserNotification::incomplete(completed, failed, direction, true);
    QCOMPARE(notification.title, title);
    QCOMPARE(notification.body, body);
    QCOMPARE(notification.category, category);
    QCOMPARE(notification.soundName, std::optional<QString>(sound));

    const UserNotification silent =
        complete ? UserNotification::complete(completed, direction, false)
                 : UserNotification::incomplete(completed, failed, direction, false);
    QCOMPARE(silent.soundName, std::nullopt);
}

void TestNotificationService::identifiersAreNew()
{
    // Anchored at both ends and limited to upper-case digits, so braces or lower-case letters
    // around or in the UUID do not match.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const UserNotification first = UserNotification::complete(1, toComputer, true);
    const UserNotification second = UserNotification::complete(1, toComputer, true);
    const UserNotification failed = UserNotification::incomplete(0, 1, toComputer, true);
    QVERIFY(first.identifier.startsWith(QStringLiteral("transfer-complete-")));
    QVERIFY(failed.identifier.startsWith(QStringLiteral("transfer-failed-")));
    // 18 is the length of "transfer-complete-" and 16 that of "transfer-failed-", so what remains
    // is the UUID alone.
    QVERIFY(uuid.match(first.identifier.mid(18)).hasMatch());
    QVERIFY(uuid.match(failed.identifier.mid(16)).hasMatch());
    // Both were made from equal arguments, so the difference can come from the UUID alone.
    QVERIFY(first.identifier != second.identifier);
}

void TestNotificationService::postsToTheServer()
{
    OnBus on;
    QVERIFY2(on.isValid(), qPrintable(on.bus.error()));
    FakeNotificationServer &server = on.server;
    LogRecorder &log = on.log;
    NotificationService &service = on.service;
    // Waits for the permission first, because a notification sent before it is dropped and the
    // count of three below would not be reached.
    QTRY_VERIFY(service.isAuthorized());
    QCOMPARE(log.lines, QStringList{QStringLiteral("info Notification auth granted=true")});

    service.notifyTransferComplete(12, toComputer, true);
    service.notifyTransferIncomplete(4, 2, toPhone, true);
    service.notifyTransferComplete(1, toPhone, false);
    // Delivery runs through the event loop, hence the wait. The bus keeps the order of messages
    // from one sender to one receiver, so the indexes below follow the order of the calls.
    QTRY_COMPARE(server.notifications().size(), 3);

    const ReceivedNotification &complete = server.notifications()[0];
    QCOMPARE(complete.appName, QStringLiteral("Pelicandrop"));
    // Zero asks for a new notification instead of replacing an earlier one, and the timeout of -1
    // further down leaves the duration to the server.
    QCOMPARE(complete.replacesId, 0u);
    QCOMPARE(complete.appIcon, QStringLiteral("pelicandrop"));
    QCOMPARE(complete.summary, QStringLiteral("Transfer Complete"));
    QCOMPARE(complete.body, QStringLiteral("12 files transferred from phone to computer"));
    QVERIFY(complete.actions.isEmpty());
    QCOMPARE(complete.expireTimeout, -1);
    QCOMPARE(complete.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("pelicandrop"));
    QCOMPARE(complete.hints.value(QStringLiteral("category")).toString(),
             QStringLiteral("transfer.complete"));
    QCOMPARE(complete.hints.value(QStringLiteral("sound-name")).toString(),
             QStringLiteral("complete"));
    // The notification's own identifier travels as a hint, since the server assigns its own number
    // to each one.
    QVERIFY(complete.hints.value(QStringLiteral("x-pelicandrop-id"))
                .toString()
                .startsWith(QStringLiteral("transfer-complete-")));

    const ReceivedNotification &incomplete = server.notifications()[1];
    QCOMPARE(incomplete.summary, QStringLiteral("Transfer Incomplete"));
    QCOMPARE(incomplete.body, QStringLiteral("4 transferred, 2 failed (from computer to phone)"));
    QCOMPARE(incomplete.hints.value(QStringLiteral("category")).toString(),
             QStringLiteral("transfer.error"));
    QCOMPARE(incomplete.hints.value(QStringLiteral("sound-name")).toString(),
             QStringLiteral("dialog-warning"));

    // The third call asked for no sound, and then the hint is left out altogether instead of being
    // sent empty.
    QVERIFY(!server.notifications()[2].hints.contains(QStringLiteral("sound-name")));
    // Nothing failed, so nothing more was logged.
    QCOMPARE(log.lines.size(), 1);
}

// The permission is the server's answer: what comes before it is dropped.
void TestNotificationService::dropsUntilTheServerAnswers()
{
    OnBus on;
    QVERIFY2(on.isValid(), qPrintable(on.bus.error()));
    FakeNotificationServer &server = on.server;
    NotificationService &service = on.service;
    QSignalSpy authorized(&service, &NotificationService::authorizationChanged);
    // Holds even with a server present, because its answer cannot be handled before the event loop
    // runs.
    QVERIFY(!service.isAuthorized());
    service.notifyTransferComplete(1, toComputer, true);
    // Runs the event loop until the answer arrives. The two calls around it differ in their file
    // count, 1 before and 2 after, so the body received tells which one got through.
    QVERIFY(authorized.wait());
    service.notifyTransferComplete(2, toComputer, true);
    QTRY_COMPARE(server.notifications().size(), 1);
    QCOMPARE(server.notifications()[0].body,
             QStringLiteral("2 files transferred from phone to computer"));
}

void TestNotificationService::withoutServer()
{
    // The fake object stays on the bus as a listener for launcher updates but does not act as a
    // notification server.
    OnBus on(false);
    QVERIFY2(on.isValid(), qPrintable(on.bus.error()));
    FakeNotificationServer &listener = on.server;
    LogRecorder &log = on.log;
    NotificationService &service = on.service;
    // The failed permission request writes this line, so waiting for it means the service has its
    // answer before the calls below.
    QTRY_COMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines[0].startsWith(QStringLiteral("error Notification auth failed error=")),
             qPrintable(log.lines[0]));
    service.notifyTransferComplete(1, toComputer, true);
    service.notifyTransferIncomplete(0, 1, toComputer, true);
    // The launcher entry needs no server.
    service.updateLauncherProgress(0.5);
    QTRY_COMPARE(listener.launcherUpdates().size(), 1);
    QVERIFY(!service.isAuthorized());
    // The two notifications above were dropped silently: the count is still the one line from the
    // permission request.
    QCOMPARE(log.lines.size(), 1);
}

// No session bus at all: nothing hangs or breaks, and one line says why.
void TestNotificationService::withoutSessionBus()
{
    // Must be set before sessionBus() is called, since Qt opens that shared connection once and
    // reads the address then. The path lies under the test's own folder, where no bus listens.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QFile::encodeName(TestEnvironment::root() + QStringLiteral("/no-bus-here")));
    LogRecorder log;
    QElapsedTimer timer;
    // Started outside the inner scope, so the limit of five seconds also covers building and
    // destroying the service. The recorder stands outside too and outlives the service that logs
    // to it.
    timer.start();
    {
        NotificationService service(QDBusConnection::sessionBus(), log.function());
        QVERIFY(!service.isAuthorized());
        service.notifyTransferComplete(1, toComputer, true);
        service.notifyTransferIncomplete(1, 1, toComputer, true);
        service.updateLauncherProgress(0.3);
        // The value for the drawn tile is kept in the service itself, so it is there without a
        // bus.
        QCOMPARE(service.tileProgress(), std::optional<double>(0.3));
        service.clearLauncherProgress();
        // Gives a failure reported through the event loop time to arrive, and a surplus log line
        // the chance to show up in the count below.
        QTest::qWait(50);
    }
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines[0].startsWith(QStringLiteral("error Notification auth failed error=")),
             qPrintable(log.lines[0]));
}

void TestNotificationService::deliveryFailureIsLogged()
{
    OnBus on;
    QVERIFY2(on.isValid(), qPrintable(on.bus.error()));
    FakeNotificationServer &server = on.server;
    LogRecorder &log = on.log;
    NotificationService &service = on.service;
    QTRY_VERIFY(service.isAuthorized());
    // Refuses only from here on, after the permission was granted, so the post fails and not the
    // request for permission. The failure is then the second log line, after the one for the
    // permission.
    server.setRefuseNotify(true);
    service.notifyTransferComplete(1, toComputer, true);
    QTRY_COMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines[1],
             QStringLiteral("error Notification delivery failed error=Too many notifications"));
}

// Sends four values without waiting for a permission, as launcher updates do not depend on it.
// Each must arrive as an update of its own: 0.25 as it is, 1.5 limited to 1, a NaN as 0 but still
// visible, and the clearing as 0 and hidden.
void TestNotificationService::launcherProgress()
{
    OnBus on(false);
    QVERIFY2(on.isValid(), qPrintable(on.bus.error()));
    FakeNotificationServer &listener = on.server;
    NotificationService &service = on.service;
    QSignalSpy tile(&service, &NotificationService::tileProgressChanged);

    service.updateLauncherProgress(0.25);
    service.updateLauncherProgress(1.5);
    service.updateLauncherProgress(std::nan(""));
    service.clearLauncherProgress();
    QTRY_COMPARE(listener.launcherUpdates().size(), 4);

    QStringList seen;
    for (const LauncherUpdate &update : listener.launcherUpdates()) {
        QCOMPARE(update.appUri, QStringLiteral("application://pelicandrop.desktop"));
        // Packs value and visibility into one text, so 0.25 shown becomes "0.25+" and a cleared
        // bar "0-". One list comparison then checks values, visibility and order together.
        seen.append(QString::number(update.progress) + (update.visible ? u'+' : u'-'));
    }
    QCOMPARE(seen, (QStringList{QStringLiteral("0.25+"), QStringLiteral("1+"),
                                QStringLiteral("0+"), QStringLiteral("0-")}));
    QCOMPARE(tile.size(), 4);
    // The argument of the second signal, caused by 1.5: the tile gets the limited value too, not
    // the raw one.
    QCOMPARE(tile[1][0].value<std::optional<double>>(), std::optional<double>(1.0));
    QCOMPARE(service.tileProgress(), std::nullopt);
}

// The track runs from 8 to 120 and is 112 wide, so half ends at 8 + 56 = 64. For 0.01 the width
// would be 1.12, less than the bar's height of 14; it is raised to 14 and ends at 22. Zero,
// negative values and NaN draw no bar, and values above 1 stop at 120.
void TestNotificationService::tileDrawing_data()
{
    QTest::addColumn<double>("fraction");
    // The bar's right end along the track's middle row; 0: no bar.
    QTest::addColumn<int>("barEnd");

    QTest::newRow("empty") << 0.0 << 0;
    QTest::newRow("not a number") << std::nan("") << 0;
    QTest::newRow("negative") << -0.5 << 0;
    QTest::newRow("a sliver is a round cap") << 0.01 << 8 + 14;
    QTest::newRow("half") << 0.5 << 8 + 56;
    QTest::newRow("full") << 1.0 << 120;
    QTest::newRow("more than full") << 1.5 << 120;
}

void TestNotificationService::tileDrawing()
{
    QFETCH(double, fraction);
    QFETCH(int, barEnd);

    // Half the tile's size in each direction, so the size check also shows that the icon is scaled
    // up.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(200, 40, 40));
    const QColor accent(0, 120, 255);
    const QImage tile = TileProgress::draw(icon, fraction, accent);
    QCOMPARE(tile.size(), QSize(128, 128));

    // The icon fills the tile above the track.
    QCOMPARE(tile.pixelColor(64, 40), QColor(200, 40, 40));
    QCOMPARE(tile.pixelColor(4, 4), QColor(200, 40, 40));
    // The track: 14 high, 8 from the bottom, 8 from each side.
    const int row = 128 - 8 - 7;
    // The row is 113, the middle of a track from 106 to 119. The limits leave room for blending at
    // the edges and still tell the accent from the icon and the track, whose red values are 200
    // and about 80.
    const auto isAccent = [&](int x) {
        const QColor c = tile.pixelColor(x, row);
        return c.blue() > 200 && c.red() < 40;
    };
    // Black at 60 % leaves 40 % of the icon: red 200 becomes 80, and green and blue 40 become 16.
    const auto isTrack = [&](int x) {
        const QColor c = tile.pixelColor(x, row);
        // The icon's red under black at 60 %.
        return qAbs(c.red() - 80) <= 3 && c.green() < 25 && c.blue() < 25;
    };
    // Points left of the track and below it, where the icon must show through unchanged.
    QCOMPARE(tile.pixelColor(3, row), QColor(200, 40, 40));
    QCOMPARE(tile.pixelColor(64, 128 - 3), QColor(200, 40, 40));
    if (barEnd == 0) {
        // The samples stay 8 pixels inside both ends of the track, clear of its round caps.
        for (int x = 16; x <= 112; x += 8)
            QVERIFY2(isTrack(x), qPrintable(QString::number(x)));
        return;
    }
    // Three pixels on each side of the bar's end are left out, where the round cap blends into the
    // track. Half, ending at 64, is checked as accent from 12 to 61 and as track from 67 to 112.
    // For a full bar the second loop would start at 123 and does not run.
    for (int x = 12; x <= barEnd - 3; ++x)
        QVERIFY2(isAccent(x), qPrintable(QString::number(x)));
    for (int x = barEnd + 3; x <= 112; ++x)
        QVERIFY2(isTrack(x), qPrintable(QString::number(x)));
}

PD_TEST_GUI_MAIN(TestNotificationService)
#include "tst_notificationservice.moc"
