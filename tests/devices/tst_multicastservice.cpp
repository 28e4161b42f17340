/*
 * Drives a real MulticastService with datagrams sent by FakeAnnouncer from chosen loopback
 * addresses, then checks its device list, goodbye signal and log lines. A test usually builds
 * options with testOptions(), starts the service, sends datagrams and spins the event loop with
 * QTRY macros until the result shows. When a test must prove that a datagram had no effect, it
 * sends a harmless one afterwards and waits for that one instead. Options, clocks and logs that
 * the service refers to are declared before it, so that they outlive it. Around each test function
 * a HangGuard thread limits how long it may block.
 */
#include "devices/certificatecheck.h"
#include "devices/multicastservice.h"
#include "platform/async/manualclock.h"

#include "fakeannouncer.h"
#include "fakephone.h"
#include "privatenetwork.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Every test here runs inside a network namespace of this process's own,
// where loopback is the only interface: no datagram reaches a real network.
// The services see that loopback as their one LAN interface.

using Interface = MulticastService::InterfaceAddress;
using namespace std::chrono_literals;

namespace {

// The last flag marks an interface as loopback and is deliberately false here, although the
// address is one: interfaces with that flag set are left out of the announced addresses, as the
// first row of announcesItself shows.
Interface namespaceLan()
{
    return Interface{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, true, false};
}

// The one-hour defaults keep timers out of the way: no periodic tick and no expiry falls within a
// test unless the test asks for a shorter interval or limit.
MulticastService::Options testOptions(std::chrono::milliseconds interval = 1h,
                                      QList<Interface> interfaces = {namespaceLan()})
{
    MulticastService::Options options;
    options.announceInterval = interval;
    options.staleLimit = 1h;
    // Captured by value, because the service calls this after the parameter is gone.
    options.listInterfaces = [interfaces] { return interfaces; };
    return options;
}

// The values are positional, so their order must follow the struct. The last one, the address
// list, stays empty; announcesItself fills it in for the announcements it expects later.
MulticastService::DeviceAnnouncement computerAnnouncement()
{
    return {QStringLiteral("announcement"),
            QStringLiteral("Test Computer"),
            QStringLiteral("Model1,1"),
            QStringLiteral("desktop"),
            QStringLiteral("macos"),
            QString(),
            53317,
            QStringLiteral("https"),
            QStringLiteral("2.0"),
            {QStringLiteral("wifi"), QStringLiteral("resume")},
            {}};
}

FakeAnnouncer::Endpoint phoneAt(const char *source)
{
    FakeAnnouncer::Endpoint endpoint;
    endpoint.source = QString::fromLatin1(source);
    return endpoint;
}

// Keeps the order of the list, so comparing the result also checks which place an entry holds.
QStringList ids(const MulticastService &service)
{
    QStringList result;
    for (const auto &device : service.discoveredDevices())
        result.append(device.id());
    return result;
}

// A full list: entry n was heard n seconds after entry 0, and is a paired
// phone confirmed by its handshake when listed in `paired`. None of them is on
// the namespace's network.
QList<MulticastService::DiscoveredDevice> fullList(const QList<int> &paired)
{
    QList<MulticastService::DiscoveredDevice> list;
    // Starting 1000 seconds back makes entry 0 the oldest while keeping it well inside the
    // one-hour stale limit of testOptions(), so that only the lack of room can remove it.
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-1000);
    for (int n = 0; n < MulticastService::maxDiscoveredDevices; ++n) {
        MulticastService::DiscoveredDevice device;
        device.alias = QStringLiteral("Listed %1").arg(n);
        device.platform = QStringLiteral("android");
        // The "paired" prefix is what pairedFingerprint() looks for, so the trust check and the
        // confirmed flag below agree for each entry.
        device.fingerprint =
            (paired.contains(n) ? QStringLiteral("paired %1") : QStringLiteral("unknown %1"))
                .arg(n);
        device.address = QStringLiteral("10.0.%1.%2").arg(n / 200).arg(n % 200 + 1);
        device.port = 53317;
        device.lastSeen = first.addSecs(n);
        device.confirmed = paired.contains(n);
        list.append(device);
    }
    return list;
}

// Also accepts "paired newcomer", which lets a test claim a paired fingerprint without any
// handshake behind it.
bool pairedFingerprint(const QString &fingerprint)
{
    return fingerprint.startsWith(QLatin1String("paired"));
}

// Keeps what the service logs, from whichever thread.
class LogLines
{
public:
    // The returned function holds a pointer to this object, so a LogLines must be declared before
    // the service that logs to it and so be destroyed after it.
    LogFunction function()
    {
        return [this](LogLevel, const QString &message, const std::optional<LogContext> &) {
            std::lock_guard lock(m_mutex);
            m_lines.append(message);
        };
    }
    // The lines an announcement, a goodbye or the log limits cause.
    QStringList ofPhones() const
    {
        // Filters under the lock and returns a copy, so the caller can compare it while other
        // threads go on logging. Start-up lines are dropped because tests compare the remaining
        // lines exactly, by content and position.
        std::lock_guard lock(m_mutex);
        QStringList lines;
        for (const QString &line : m_lines) {
            if (!line.startsWith(QLatin1String("Started on")) &&
                !line.startsWith(QLatin1String("Joined multicast")))
                lines.append(line);
        }
        return lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Starts from a valid Android announcement and applies one change, so a rejected datagram is
// rejected for that change. The port is set before the change runs, which lets a row replace or
// remove it. The announcer only supplies the JSON; it sends nothing.
QByteArray phoneJson(const std::function<void(QJsonObject &)> &change)
{
    FakeAnnouncer reference;
    QJsonObject object = reference.announcement();
    object[QStringLiteral("port")] = 40001;
    change(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Ends the process with a clear message when a test function hangs, for
// instance in a destructor that waits for a datagram that never comes.
class HangGuard
{
public:
    explicit HangGuard(QByteArray what)
        : m_what(std::move(what))
        , m_thread([this] {
            std::unique_lock lock(m_mutex);
            // The predicate covers both a spurious wake-up and a test that finished before this
            // thread began to wait. The result is false only if 60 seconds pass with m_done still
            // unset, and then qFatal ends the whole process, since a blocked main thread could not
            // fail the test itself.
            if (!m_condition.wait_for(lock, 60s, [this] { return m_done; }))
                qFatal("%s hung", m_what.constData());
        })
    {
    }
    // Sets the flag under the mutex so that the wake-up cannot slip between the thread's check and
    // its wait. The join is required: destroying a std::thread that is still joinable terminates
    // the program.
    ~HangGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_condition.notify_all();
        m_thread.join();
    }

private:
    const QByteArray m_what;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
    // Must stay the last member: members are initialized in declaration order, and the thread uses
    // the mutex, the condition and the flag as soon as it starts.
    std::thread m_thread;
};

} // namespace

// Before main(): the namespace is made while the process has one thread.
static const QString networkProblem = PrivateNetwork::enter();

// Qt Test calls the private slots in turn; a slot with a matching _data function runs once per
// row, with init() and cleanup() around each run.
class TestMulticastService : public QObject
{
    Q_OBJECT

    std::optional<HangGuard> m_hangGuard;

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips the whole class, so no test sends datagrams outside a private
        // namespace.
        if (!networkProblem.isEmpty())
            QSKIP(
                qPrintable(QStringLiteral("needs a private network namespace: ") + networkProblem));
    }
    // A new guard for each run gives each data row its own 60 seconds.
    void init() { m_hangGuard.emplace(QTest::currentTestFunction()); }
    // Runs after the test function has returned, so the destructors of its local services are
    // still covered by the guard.
    void cleanup() { m_hangGuard.reset(); }

    // Follows one phone through being listed, renamed, joined by a second port and removed by its
    // goodbye, and checks that signals arrive on the test's thread.
    void listsUpdatesAndForgetsAPhone()
    {
        MulticastService service(testOptions());
        QList<QThread *> signalThreads;
        const auto noteThread = [&] { signalThreads.append(QThread::currentThread()); };
        // A direct connection runs noteThread on whichever thread emits. With the default
        // connection type, Qt would queue the call to this object's thread, and the check at the
        // end could not fail.
        connect(&service, &MulticastService::discoveredDevicesChanged, this, noteThread,
                Qt::DirectConnection);
        connect(&service, &MulticastService::deviceGoodbye, this, noteThread, Qt::DirectConnection);
        QSignalSpy goodbyes(&service, &MulticastService::deviceGoodbye);
        service.start(computerAnnouncement());
        QVERIFY(service.isRunning());

        FakeAnnouncer phone(phoneAt("127.0.0.2"));
        QVERIFY2(phone.isReady(), qPrintable(phone.errorString()));
        phone.setField(QStringLiteral("port"), 40001);
        phone.setField(QStringLiteral("alias"), QStringLiteral("Pixel"));
        phone.setField(QStringLiteral("features"), QJsonArray{QStringLiteral("wifi")});
        // Listed addresses are the phone's word; the source address is used.
        phone.setField(QStringLiteral("addresses"), QJsonArray{QStringLiteral("10.1.2.3")});
        QVERIFY(phone.announce());
        QTRY_COMPARE(ids(service), QStringList{"127.0.0.2:40001"});
        const auto first = service.discoveredDevices().first();
        QCOMPARE(first.alias, QStringLiteral("Pixel"));
        QCOMPARE(first.deviceModel, QStringLiteral("Pixel 8"));
        QCOMPARE(first.platform, QStringLiteral("android"));
        QCOMPARE(first.fingerprint, QStringLiteral("00:11:22:33"));
        QCOMPARE(first.address, QStringLiteral("127.0.0.2"));
        QCOMPARE(first.port, 40001);
        QCOMPARE(first.features, QStringList{"wifi"});
        QVERIFY(first.lastSeen.isValid());

        // Heard again: replaced in place.
        phone.setField(QStringLiteral("alias"), QStringLiteral("Pixel renamed"));
        QVERIFY(phone.announce());
        QTRY_COMPARE(service.discoveredDevices().first().alias, QStringLiteral("Pixel renamed"));
        // Equality is allowed, because both announcements can fall within the same clock tick.
        QVERIFY(service.discoveredDevices().first().lastSeen >= first.lastSeen);

        // Another port is another phone; the first keeps its place.
        phone.setField(QStringLiteral("port"), 40002);
        QVERIFY(phone.announce());
        QTRY_COMPARE(ids(service), (QStringList{"127.0.0.2:40001", "127.0.0.2:40002"}));

        // A goodbye is matched by address and port, so going back to 40001 removes the first entry
        // and leaves 40002 alone.
        phone.setField(QStringLiteral("port"), 40001);
        QVERIFY(phone.sayGoodbye());
        QTRY_COMPARE(goodbyes.size(), 1);
        QCOMPARE(goodbyes.at(0), (QVariantList{QStringLiteral("127.0.0.2"), 40001}));
        // Compared without waiting: by the time the signal has been seen, the entry must already
        // be gone.
        QCOMPARE(ids(service), QStringList{"127.0.0.2:40002"});

        // A goodbye of a phone that was never listed still reaches observers.
        phone.setField(QStringLiteral("port"), 40009);
        QVERIFY(phone.sayGoodbye());
        QTRY_COMPARE(goodbyes.size(), 2);
        QCOMPARE(goodbyes.at(1), (QVariantList{QStringLiteral("127.0.0.2"), 40009}));
        QCOMPARE(ids(service), QStringList{"127.0.0.2:40002"});

        // Without this check the loop below would pass when no signal had been recorded at all.
        QVERIFY(!signalThreads.isEmpty());
        for (QThread *thread : std::as_const(signalThreads))
            QCOMPARE(thread, QThread::currentThread());
    }

    void announcesItself_data()
    {
        QTest::addColumn<QList<Interface>>("interfaces");
        QTest::addColumn<QStringList>("laterAddresses");
        // The three flags are up, multicast and loopback. Each of these extra interfaces has one
        // of them wrong, to show what that flag alone changes: being down or loopback hides the
        // address, while lacking multicast does not.
        const Interface down{QStringLiteral("wlan0"), QStringLiteral("10.0.0.9"), false, true,
                             false};
        const Interface noMulticast{QStringLiteral("usb0"), QStringLiteral("10.9.9.9"), true, false,
                                    false};
        const Interface loopback{QStringLiteral("lo2"), QStringLiteral("127.0.0.9"), true, true,
                                 true};
        QTest::newRow("one multicast interface among others")
            << QList{down, namespaceLan(), noMulticast, loopback}
            << QStringList{"127.0.0.1", "10.9.9.9"};
        // No interface qualifies: sent once along the route for the group.
        QTest::newRow("no multicast interface") << QList<Interface>{} << QStringList{};
    }
    // The first announcement must go out exactly as given, while later ones carry the current
    // interface addresses and no longer the fingerprint passed to start().
    void announcesItself()
    {
        QFETCH(QList<Interface>, interfaces);
        QFETCH(QStringList, laterAddresses);
        FakeAnnouncer phone(phoneAt("127.0.0.2"));
        // Listening begins before the service starts, otherwise the first announcement, which
        // differs from the rest, could be missed.
        QVERIFY2(phone.listen(), qPrintable(phone.errorString()));
        QSignalSpy heard(&phone, &FakeAnnouncer::heard);

        MulticastService service(testOptions(20ms, interfaces));
        auto given = computerAnnouncement();
        given.fingerprint = QStringLiteral("ignored after the first");
        service.start(given);
        QVERIFY(service.isRunning());
        QTRY_VERIFY(heard.size() >= 2);

        // Decoding the received JSON again allows a comparison of whole announcements, so an
        // altered field fails the test whatever the key order was.
        const auto firstHeard =
            DeviceAnnouncement::decode(QJsonDocument(heard.at(0).at(0).toJsonObject()).toJson());
        QVERIFY(firstHeard);
        QCOMPARE(*firstHeard, given);

        auto expectedLater = computerAnnouncement();
        expectedLater.addresses = laterAddresses;
        const auto laterHeard =
            DeviceAnnouncement::decode(QJsonDocument(heard.at(1).at(0).toJsonObject()).toJson());
        QVERIFY(laterHeard);
        QCOMPARE(*laterHeard, expectedLater);
    }

    void forgetsPhonesNotHeardLately()
    {
        auto options = testOptions(20ms);
        // Five ticks long: the entry has to survive until the first wait below has seen it, and a
        // later tick then removes it.
        options.staleLimit = 100ms;
        MulticastService service(options);
        service.start(computerAnnouncement());
        FakeAnnouncer phone(phoneAt("127.0.0.2"));
        QVERIFY(phone.announce());
        QTRY_COMPARE(ids(service).size(), 1);
        QTRY_COMPARE(ids(service).size(), 0);
    }

    // Each row holds a datagram that must neither list a phone nor raise a goodbye. Rows built
    // with `without` and `with` differ from a valid announcement in one key.
    void dropsBadDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        const auto without = [](const char *key) {
            return phoneJson([key](QJsonObject &o) { o.remove(QLatin1String(key)); });
        };
        const auto with = [](const char *key, const QJsonValue &value) {
            return phoneJson([key, value](QJsonObject &o) { o[QLatin1String(key)] = value; });
        };
        QTest::newRow("no addresses") << without("addresses");
        QTest::newRow("no type") << without("type");
        QTest::newRow("no fingerprint") << without("fingerprint");
        QTest::newRow("port as text") << with("port", QStringLiteral("40001"));
        QTest::newRow("port zero") << with("port", 0);
        // The first value past the valid range; cut to 16 bits it would become 0.
        QTest::newRow("port above 65535") << with("port", 65536);
        // Must be refused before any narrowing: wrapped to 16 bits, -443 would turn into 65093,
        // which looks like a valid port.
        QTest::newRow("port negative") << with("port", -443);
        // Rounding down would give the valid port 443, so the fraction itself has to be noticed.
        QTest::newRow("port with a fraction") << with("port", 443.5);
        QTest::newRow("alias as number") << with("alias", 7);
        QTest::newRow("feature not text")
            << with("features", QJsonArray{QStringLiteral("wifi"), 1});
        QTest::newRow("another computer") << with("platform", QStringLiteral("macos"));
        QTest::newRow("platform in capitals") << with("platform", QStringLiteral("Android"));
        QTest::newRow("another computer's goodbye") << phoneJson([](QJsonObject &o) {
            o[QStringLiteral("type")] = QStringLiteral("goodbye");
            o[QStringLiteral("platform")] = QStringLiteral("macos");
        });
        QTest::newRow("goodbye without port") << phoneJson([](QJsonObject &o) {
            o[QStringLiteral("type")] = QStringLiteral("goodbye");
            o.remove(QStringLiteral("port"));
        });
        // The leading part is a complete, valid announcement, so this row and the next fail only
        // if the parser demands that the datagram end with the object.
        QTest::newRow("bytes after the object") << phoneJson([](QJsonObject &) {}) + "x";
        QTest::newRow("two objects") << phoneJson([](QJsonObject &) {}).repeated(2);
        QTest::newRow("array") << "[" + phoneJson([](QJsonObject &) {}) + "]";
        QTest::newRow("not JSON") << QByteArray("M-SEARCH * HTTP/1.1\r\n\r\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("other program's JSON")
            << QByteArray(R"({"alias":"TV","fingerprint":"x","announce":true,"port":53317})");
        QTest::newRow("longer than the buffer") << with("padding", QString(5000, QLatin1Char('x')));
    }
    void dropsBadDatagrams()
    {
        QFETCH(QByteArray, datagram);
        MulticastService service(testOptions());
        QSignalSpy goodbyes(&service, &MulticastService::deviceGoodbye);
        service.start(computerAnnouncement());
        FakeAnnouncer stranger(phoneAt("127.0.0.2"));
        FakeAnnouncer phone(phoneAt("127.0.0.3"));
        QVERIFY(stranger.sendRaw(datagram));
        // Datagrams are handled in order: once the good one is listed, the
        // bad one has been dealt with.
        QVERIFY(phone.announce());
        QTRY_VERIFY(!ids(service).isEmpty());
        QCOMPARE(ids(service), QStringList{"127.0.0.3:53317"});
        QCOMPARE(goodbyes.size(), 0);
    }

    void floodOfPhonesIsBounded_data()
    {
        QTest::addColumn<bool>("firstPaired");
        QTest::newRow("the phone heard first is unknown") << false;
        // The flood copies its fingerprint, which its handshake alone backs.
        QTest::newRow("the phone heard first is paired") << true;
    }
    // Sends more phones than the list can hold and checks that the oldest leave first, except for
    // a phone confirmed by a handshake.
    void floodOfPhonesIsBounded()
    {
        QFETCH(bool, firstPaired);
        FakePhone paired;
        paired.setListenAddress(0x7f000003);
        QString problem;
        QVERIFY2(paired.start(&problem), qPrintable(problem));
        auto options = testOptions();
        options.isTrusted = [&paired](const QString &fingerprint) {
            return fingerprint == paired.fingerprint();
        };
        options.confirm = [](QString address, int port, QString fingerprint,
                             CancellationToken token) {
            return CertificateCheck::holdsCertificate(std::move(address), port,
                                                      std::move(fingerprint), {}, std::move(token));
        };
        MulticastService service(options);
        service.start(computerAnnouncement());
        FakeAnnouncer phone(phoneAt("127.0.0.3"));
        phone.setField(QStringLiteral("port"), paired.port());
        phone.setField(QStringLiteral("fingerprint"),
                       firstPaired ? paired.fingerprint() : QStringLiteral("unknown"));
        QVERIFY(phone.announce());
        const QString firstId = QStringLiteral("127.0.0.3:") + QString::number(paired.port());
        QTRY_COMPARE(ids(service), QStringList{firstId});
        // The flood must not start earlier: until the handshake has finished, the paired phone is
        // as easy to push out as an unknown one.
        if (firstPaired)
            QTRY_VERIFY(service.discoveredDevices().value(0).confirmed);

        // Made-up phones, as anyone on the network can send them.
        FakeAnnouncer flood(phoneAt("127.0.0.2"));
        flood.setField(QStringLiteral("fingerprint"), phone.announcement().value("fingerprint"));
        const int total = MulticastService::maxDiscoveredDevices + 6;
        // In rounds, so that no datagram is lost to a full receive buffer.
        for (int first = 0; first < total; first += 10) {
            // Inclusive, and cut short in the last round: if total were 26, the round starting at
            // 20 would end at 25 instead of 29.
            const int last = std::min(first + 10, total) - 1;
            for (int n = first; n <= last; ++n) {
                flood.setField(QStringLiteral("port"), 41000 + n);
                QVERIFY(flood.announce());
            }
            // The newest phone of a round is listed even when the list is full, so waiting for it
            // shows that the round has been handled.
            const QString lastId = QStringLiteral("127.0.0.2:") + QString::number(41000 + last);
            QTRY_VERIFY(ids(service).contains(lastId));
        }
        QStringList expected;
        if (firstPaired)
            expected.append(firstId);
        // One phone plus maxDiscoveredDevices + 6 made-up ones are heard, so seven must leave. If
        // the first is unknown, it goes along with numbers 0 to 5 and the rest start at 6; if it
        // is paired, it stays and numbers 0 to 6 go, so the rest start at 7.
        for (int n = total - MulticastService::maxDiscoveredDevices + int(firstPaired); n < total;
             ++n)
            expected.append(QStringLiteral("127.0.0.2:") + QString::number(41000 + n));
        QCOMPARE(ids(service), expected);
        if (firstPaired)
            QCOMPARE(service.discoveredDevices().value(0).fingerprint, paired.fingerprint());
    }

    // Who makes room when a phone not listed is heard and the list is full.
    void fullListMakesRoom_data()
    {
        QTest::addColumn<bool>("trustCheck");
        QTest::addColumn<QList<int>>("paired");
        QTest::addColumn<bool>("newcomerPaired");
        QTest::addColumn<int>("leaving"); // index in the full list; -1: the newcomer stays out
        QList<int> all;
        for (int n = 0; n < MulticastService::maxDiscoveredDevices; ++n)
            all.append(n);
        // Entry 0 leaves although it is marked confirmed: without a trust check that mark gives no
        // protection.
        QTest::newRow("no trust check: the phone heard longest ago")
            << false << QList<int>{0, 1} << false << 0;
        QTest::newRow("nothing paired: the phone heard longest ago")
            << true << QList<int>{} << false << 0;
        // Entries 0 and 1 are older but confirmed, so the oldest unconfirmed one, entry 2, has to
        // go.
        QTest::newRow("unknown newcomer passes over paired phones")
            << true << QList<int>{0, 1, 3} << false << 2;
        QTest::newRow("paired newcomer also takes an unknown phone's place")
            << true << QList<int>{0} << true << 1;
        QTest::newRow("unknown newcomer turned away by paired phones")
            << true << all << false << -1;
        // Claiming a paired fingerprint confirms nothing: the handshake does.
        QTest::newRow("newcomer claiming a paired fingerprint turned away by paired phones")
            << true << all << true << -1;
    }
    void fullListMakesRoom()
    {
        QFETCH(bool, trustCheck);
        QFETCH(QList<int>, paired);
        QFETCH(bool, newcomerPaired);
        QFETCH(int, leaving);
        LogLines log;
        auto options = testOptions();
        if (trustCheck)
            options.isTrusted = &pairedFingerprint;
        options.log = log.function();
        MulticastService service(options);
        QSignalSpy goodbyes(&service, &MulticastService::deviceGoodbye);
        service.start(computerAnnouncement());
        const auto listed = fullList(paired);
        // Puts the full list in place directly, with its confirmed marks, so no handshakes or
        // hundreds of datagrams are needed.
        service.setDiscoveredDevices(listed);

        FakeAnnouncer newcomer(phoneAt("127.0.0.2"));
        newcomer.setField(QStringLiteral("fingerprint"), newcomerPaired
                                                             ? QStringLiteral("paired newcomer")
                                                             : QStringLiteral("unknown newcomer"));
        QVERIFY(newcomer.announce());
        // Datagrams are handled in order: once the goodbye is heard, the
        // newcomer has been dealt with.
        FakeAnnouncer stranger(phoneAt("127.0.0.3"));
        QVERIFY(stranger.sayGoodbye());
        QTRY_COMPARE(goodbyes.size(), 1);

        QStringList expected;
        for (const auto &device : listed)
            expected.append(device.id());
        QString expectedLine = QStringLiteral("Too many phones; ignoring 127.0.0.2:53317");
        // The log line needs the id of the leaving entry, so it is built before removeAt() shifts
        // the list. The newcomer goes to the end, not into the freed place.
        if (leaving >= 0) {
            expectedLine = QStringLiteral("Too many phones; forgetting ") + expected.at(leaving);
            expected.removeAt(leaving);
            expected.append(QStringLiteral("127.0.0.2:53317"));
        }
        QCOMPARE(ids(service), expected);
        // Only the first line matters here, since others may follow it; value(0) gives an empty
        // string instead of asserting when nothing was logged.
        QCOMPARE(log.ofPhones().value(0), expectedLine);
    }

    // Announcements and goodbyes from forged addresses cannot fill the log:
    // one line of a kind per sender address per interval, a few in all, and
    // a count of the rest.
    void logLinesOfAFloodAreLimited()
    {
        LogLines log;
        // Log intervals follow this clock and move only when the test advances it, while the 20 ms
        // ticks still run in real time.
        ManualClock clock;
        auto options = testOptions(20ms); // its ticks report a quiet interval's count
        options.clock = &clock;
        options.logInterval = 60s;
        options.logBudget = 3;
        options.log = log.function();
        MulticastService service(options);
        QSignalSpy goodbyes(&service, &MulticastService::deviceGoodbye);
        service.start(computerAnnouncement());
        const auto announceFrom = [&](const char *source, const char *alias, int port) {
            FakeAnnouncer phone(phoneAt(source));
            phone.setField(QStringLiteral("alias"), QString::fromLatin1(alias));
            phone.setField(QStringLiteral("port"), port);
            return phone.announce();
        };
        const auto listedAfter = [&](const char *source, int port) {
            return ids(service).contains(QString::fromLatin1(source) + u':' +
                                         QString::number(port));
        };

        // One sender with three phones, then three more senders.
        QVERIFY(announceFrom("127.0.0.2", "A", 41000));
        // This phone and the next are listed but not logged, because their sender already has its
        // "Discovered" line for the interval.
        QVERIFY(announceFrom("127.0.0.2", "A", 41001));
        QVERIFY(announceFrom("127.0.0.2", "A", 41002));
        QVERIFY(announceFrom("127.0.0.3", "B", 53317));
        QVERIFY(announceFrom("127.0.0.4", "C", 53317));
        // A fourth sender, but A, B and C have used up the budget of three, so D is listed without
        // a line.
        QVERIFY(announceFrom("127.0.0.5", "D", 53317));
        QTRY_VERIFY(listedAfter("127.0.0.5", 53317));
        FakeAnnouncer b(phoneAt("127.0.0.3"));
        b.setField(QStringLiteral("alias"), QStringLiteral("B"));
        QVERIFY(b.sayGoodbye());
        QTRY_COMPARE(goodbyes.size(), 1);
        const QStringList firstInterval{
            QStringLiteral("Discovered: A (android) at 127.0.0.2:41000"),
            QStringLiteral("Discovered: B (android) at 127.0.0.3:53317"),
            QStringLiteral("Discovered: C (android) at 127.0.0.4:53317"),
        };
        // Four lines were held back: two for A's further phones, one for D and one for B's
        // goodbye. That is the count the next interval starts with.
        QCOMPARE(log.ofPhones(), firstInterval);

        // The next interval: the count of the last, and room for new lines;
        // a sender logged just now is still held back.
        clock.advance(60s);
        QVERIFY(announceFrom("127.0.0.2", "A", 41003));
        QTRY_VERIFY(listedAfter("127.0.0.2", 41003));
        clock.advance(59s);
        // At 119 seconds, A's last line is only 59 seconds old, so this one is held back. D has
        // had no line yet, and B's goodbye is of another kind than its discovery, so both are
        // logged and fill the budget together with A's line from 60 seconds.
        QVERIFY(announceFrom("127.0.0.2", "A", 41004));
        QVERIFY(announceFrom("127.0.0.5", "D", 41000));
        QVERIFY(b.sayGoodbye());
        QTRY_COMPARE(goodbyes.size(), 2);
        const QStringList secondInterval{
            QStringLiteral("Log lines left out (too many announcements): 4"),
            QStringLiteral("Discovered: A (android) at 127.0.0.2:41003"),
            QStringLiteral("Discovered: D (android) at 127.0.0.5:41000"),
            QStringLiteral("Received goodbye from B"),
        };
        QCOMPARE(log.ofPhones(), firstInterval + secondInterval);

        // A quiet network still hears how many were left out.
        clock.advance(1s);
        // No datagram is sent after the clock reaches 120 seconds, so only a tick can write this
        // line. It counts the single line held back from A at 119 seconds.
        QTRY_COMPARE(log.ofPhones().size(), firstInterval.size() + secondInterval.size() + 1);
        QCOMPARE(log.ofPhones().last(),
                 QStringLiteral("Log lines left out (too many announcements): 1"));
    }

    // Both services bind the same port, and a multicast datagram is delivered to each of them
    // rather than to just one.
    void sharesThePortWithOtherPrograms()
    {
        MulticastService one(testOptions());
        MulticastService other(testOptions());
        one.start(computerAnnouncement());
        other.start(computerAnnouncement());
        QVERIFY(one.isRunning());
        QVERIFY(other.isRunning());
        FakeAnnouncer phone(phoneAt("127.0.0.2"));
        QVERIFY(phone.announce());
        QTRY_COMPARE(ids(one), QStringList{"127.0.0.2:53317"});
        QTRY_COMPARE(ids(other), QStringList{"127.0.0.2:53317"});
    }

    void startFailsWhilePortIsHeldAndCanBeRetried()
    {
        // A program that holds the port without sharing it.
        const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Zeroed, so the address is the wildcard one and the port is held on all local addresses.
        // No sharing option is set on the socket, which makes a later bind fail even if the
        // service itself is willing to share.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(MulticastService::multicastPort);
        QCOMPARE(::bind(holder, reinterpret_cast<const sockaddr *>(&local), sizeof local), 0);

        MulticastService service(testOptions());
        service.start(computerAnnouncement());
        QVERIFY(!service.isRunning());

        ::close(holder);
        // The same object is started again, so the failed start must have left nothing behind that
        // blocks a second try.
        service.start(computerAnnouncement());
        QVERIFY(service.isRunning());
        FakeAnnouncer phone(phoneAt("127.0.0.2"));
        QVERIFY(phone.announce());
        QTRY_COMPARE(ids(service).size(), 1);
    }

    void destructionDoesNotWaitForTraffic()
    {
        // Neither a datagram nor a tick will come: the threads must be woken.
        auto service = std::make_unique<MulticastService>(testOptions(1h));
        // Held by pointer so that the test picks the moment of destruction; if the threads were
        // not woken, reset() below would block until the HangGuard ended the process.
        service->start(computerAnnouncement());
        FakeAnnouncer phone(phoneAt("127.0.0.2"));
        QVERIFY(phone.announce());
        QTRY_COMPARE(ids(*service).size(), 1);
        // Handed over but not yet delivered when the service goes.
        QVERIFY(phone.announce());
        QVERIFY(phone.sayGoodbye());
        service.reset();
        // Gives any call still queued for the destroyed service the chance to run, so that one
        // reaching into freed memory shows up here and not in a later test.
        QCoreApplication::processEvents();
    }
};

PD_TEST_MAIN(TestMulticastService)
#include "tst_multicastservice.moc"
