/*
 * Tests how an application state joins a certificate manager, a trust store and the discovery
 * service, with real sockets inside a private network. Each test makes a Rig, builds the state
 * from its options and then reaches it through fake announcers, a fake phone or the trust store.
 * The rig is declared before the state because the state works on the rig's own objects, so the
 * rig has to be destroyed last. What the network or another thread causes arrives through the
 * event loop, so the tests poll for it, while effects of the constructor and of start() are
 * checked at once.
 */
#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"

#include "fakeannouncer.h"
#include "fakephone.h"
#include "privatenetwork.h"
#include "tempfolder.h"
#include "testcomputer.h"
#include "testenvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

// Discovery starts here for real: every test runs inside a network namespace
// of this process's own, whose loopback stands in for the LAN.

using namespace std::chrono_literals;

namespace {

// The services of one application state, each on files of the test's own.
struct Rig
{
    // Both services are made in the body, when the folder member already exists, since they are
    // given it for their files.
    Rig()
    {
        certificates = TestComputer::certificates(folder);
        trustStore = TestComputer::trustStore(folder);
    }

    AppState::Options options()
    {
        AppState::Options options = TestComputer::appStateOptions(*certificates, *trustStore);
        // The callback holds a pointer to this rig, so the rig must neither move nor die before a
        // state made from these options.
        options.startFoundationServices = [this] { ++foundationStarts; };
        return options;
    }

    // Looks at the files directly instead of asking the certificate manager, which would create a
    // missing identity and so spoil the answer. One file of the two counts as no identity.
    bool identityOnDisk() const
    {
        return QFile::exists(folder.filePath(QStringLiteral("identity/identity.der"))) &&
               QFile::exists(folder.filePath(QStringLiteral("identity/identity.key")));
    }

    // Declared first, so it is destroyed last: the services are gone before the folder object that
    // holds their files.
    TempFolder folder;
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    int foundationStarts = 0;
};

// A UDP socket on the discovery port without address reuse, as another
// program might hold it.
class PortBlocker
{
public:
    PortBlocker()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(MulticastService::multicastPort);
        // The wildcard address covers each local one. As this socket does not set SO_REUSEADDR, a
        // later bind to the port is refused even if that socket does set it.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_bound = m_fd >= 0 &&
                  ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~PortBlocker() { release(); }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Forgets the number so that a second release(), or the destructor after it, cannot close
        // a descriptor that has since been given to something else.
        m_fd = -1;
    }
    // Tells how the constructor's bind went; release() does not reset it, so ask before releasing.
    bool isBound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

// Before main(): the namespace is made while the process has one thread.
static const QString networkProblem = PrivateNetwork::enter();

class TestAppState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the test functions too, so a machine that forbids such namespaces
        // reports skipped tests instead of failures.
        if (!networkProblem.isEmpty())
            QSKIP(
                qPrintable(QStringLiteral("needs a private network namespace: ") + networkProblem));
    }

    // Identity before the foundation services, discovery not yet started,
    // the fingerprint published only later, on the main thread.
    void constructionOrder()
    {
        Rig rig;
        AppState::Options options = rig.options();
        bool identityBeforeFoundation = false;
        // Replaces the rig's own callback, so it has to count the start itself. It looks at the
        // disk at the moment the constructor calls it, which is what shows the order.
        options.startFoundationServices = [&] {
            ++rig.foundationStarts;
            identityBeforeFoundation = rig.identityOnDisk();
        };

        AppState state(options);
        // Connecting after the constructor is early enough: the state's fingerprint is still empty
        // below, and its signal comes only once wait() runs the event loop.
        QSignalSpy fingerprints(&state, &AppState::fingerprintChanged);
        QCOMPARE(rig.foundationStarts, 1);
        QVERIFY(identityBeforeFoundation);
        QCOMPARE(state.pairingClient().fingerprint(), rig.certificates->ownFingerprint());
        QCOMPARE(&state.trustStore(), rig.trustStore.get());
        QCOMPARE(&state.certificateManager(), rig.certificates.get());
        QCOMPARE(state.isRunning(), false);
        QCOMPARE(state.multicastService().isRunning(), false);
        QCOMPARE(state.fingerprint(), QString());

        QVERIFY(fingerprints.wait());
        QCOMPARE(state.fingerprint(), rig.certificates->ownFingerprint());
        // 32 bytes as two hex digits each with 31 colons between them: 64 + 31 = 95.
        QCOMPARE(state.fingerprint().size(), 95);
        QCOMPARE(fingerprints.first().first().toString(), state.fingerprint());
    }

    void startsDiscoveryOnce_data()
    {
        QTest::addColumn<bool>("portTaken");
        QTest::newRow("port free") << false;
        QTest::newRow("port taken by another program") << true;
    }
    void startsDiscoveryOnce()
    {
        QFETCH(bool, portTaken);
        Rig rig;
        PortBlocker blocker;
        // The blocker took the port in its constructor. One row needs proof that it really holds
        // it, the other must give it back before the listener and the state come to use it.
        if (portTaken)
            QVERIFY(blocker.isBound());
        else
            blocker.release();
        FakeAnnouncer listener;
        QList<QJsonObject> heard;
        if (!portTaken) {
            QVERIFY2(listener.listen(), qPrintable(listener.errorString()));
            connect(&listener, &FakeAnnouncer::heard, this,
                    [&heard](const QJsonObject &datagram) { heard.append(datagram); });
        }

        AppState state(rig.options());
        QSignalSpy running(&state, &AppState::isRunningChanged);
        state.start();
        QCOMPARE(state.isRunning(), true);
        // The state counts as running even where discovery could not get its port; only the
        // service's own flag tells the two rows apart.
        QCOMPARE(state.multicastService().isRunning(), !portTaken);
        // Nothing starts twice, and a failed start is not tried again.
        blocker.release();
        // The port is free in both rows by now, so a second attempt would succeed and show up in
        // the service's flag below.
        state.start();
        QCOMPARE(running.size(), 1);
        QCOMPARE(state.isRunning(), true);
        QCOMPARE(state.multicastService().isRunning(), !portTaken);
        if (portTaken)
            return;

        QTRY_VERIFY(!heard.isEmpty());
        // The objects are compared whole, so an extra or a missing field fails as well. The first
        // datagram has to carry an empty fingerprint and an empty address list.
        const QJsonObject expected{{"type", "announcement"},
                                   {"alias", "Test Computer"},
                                   {"deviceModel", "Model1,1"},
                                   {"deviceType", "desktop"},
                                   {"platform", "macos"},
                                   {"fingerprint", ""},
                                   {"port", 53317},
                                   {"protocol", "https"},
                                   {"version", "2.0"},
                                   {"features", QJsonArray{"wifi", "resume"}},
                                   {"addresses", QJsonArray{}}};
        QCOMPARE(heard.first(), expected);
    }

    // A flood of made-up phones does not push a paired phone out of the full
    // list: the state's trust store tells the service which phones are
    // paired, and its handshake, presenting this computer's identity,
    // confirms the one that announces itself.
    void fullListKeepsAPairedPhone()
    {
        Rig rig;
        FakePhone phone;
        phone.setListenAddress(0x7f000003);
        QString problem;
        QVERIFY2(phone.start(&problem), qPrintable(problem));
        // Makes the phone ask for the service's certificate, whose fingerprint is compared with
        // this computer's further down.
        phone.setRequireClientCertificate(true);
        TrustStore::TrustedDevice paired;
        paired.deviceId = QStringLiteral("D1");
        paired.alias = QStringLiteral("Paired");
        paired.fingerprint = phone.fingerprint();
        paired.platform = QStringLiteral("android");
        paired.pairedAt = paired.lastSeen = QDateTime::currentDateTimeUtc();
        rig.trustStore->add(paired);
        AppState state(rig.options());
        state.start();
        QVERIFY(state.multicastService().isRunning());

        FakeAnnouncer::Endpoint at3;
        at3.source = QStringLiteral("127.0.0.3");
        FakeAnnouncer announcer(at3);
        announcer.setField(QStringLiteral("port"), phone.port());
        announcer.setField(QStringLiteral("fingerprint"), phone.fingerprint());
        QVERIFY(announcer.announce());
        QTRY_VERIFY(!state.multicastService().discoveredDevices().isEmpty() &&
                    state.multicastService().discoveredDevices().first().confirmed);
        QCOMPARE(phone.clientFingerprints().value(0), state.certificateManager().ownFingerprint());

        // Heard longest ago: the paired phone, then unknown ones.
        const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-1000);
        // Starts from the entry the service itself made, which keeps its confirmed flag and its
        // id; only the time is changed, to make it the oldest of the list.
        QList<MulticastService::DiscoveredDevice> full{
            state.multicastService().discoveredDevices().first()};
        full.first().lastSeen = first;
        const QString pairedId = full.first().id();
        for (int n = 1; n < MulticastService::maxDiscoveredDevices; ++n) {
            MulticastService::DiscoveredDevice device;
            device.alias = QStringLiteral("Listed %1").arg(n);
            device.platform = QStringLiteral("android");
            device.fingerprint = QStringLiteral("CC:%1").arg(n);
            device.address = QStringLiteral("10.0.0.%1").arg(n + 1);
            device.port = 53317;
            device.lastSeen = first.addSecs(n);
            full.append(device);
        }
        state.multicastService().setDiscoveredDevices(full);

        // A stranger that copies the paired phone's fingerprint.
        FakeAnnouncer stranger;
        QVERIFY2(stranger.isReady(), qPrintable(stranger.errorString()));
        stranger.setField(QStringLiteral("fingerprint"), phone.fingerprint());
        QVERIFY(stranger.announce());
        // Fetches the list anew on each call, as the polling below needs to see the service's
        // present state.
        const auto listed = [&state](const QString &id) {
            const auto devices = state.multicastService().discoveredDevices();
            return std::any_of(devices.cbegin(), devices.cend(),
                               [&id](const auto &device) { return device.id() == id; });
        };
        QTRY_VERIFY(listed(QStringLiteral("127.0.0.1:53317")));
        QVERIFY(listed(pairedId));
        // By age alone the paired phone would have had to go; the next oldest made room instead,
        // and the size stays at the limit.
        QVERIFY(!listed(QStringLiteral("10.0.0.2:53317")));
        QCOMPARE(state.multicastService().discoveredDevices().size(),
                 MulticastService::maxDiscoveredDevices);
    }

    // Observers of the state hear of either list's changes, on the main
    // thread, whichever thread made them.
    void forwardsChanges_data()
    {
        QTest::addColumn<bool>("phoneAnnounced");
        QTest::newRow("trusted phone added on a worker thread") << false;
        QTest::newRow("phone announced") << true;
    }
    void forwardsChanges()
    {
        QFETCH(bool, phoneAnnounced);
        Rig rig;
        AppState state(rig.options());
        // Lets the late publication of the fingerprint pass first, so that nothing it causes is
        // recorded below as a forwarded change.
        QTRY_VERIFY(!state.fingerprint().isEmpty());
        state.start();

        QList<QThread *> threads;
        // A direct connection runs the lambda in the emitting thread and so records that thread. A
        // queued one would run on the main thread whatever the emitter was, and the check would
        // prove nothing.
        connect(
            &state, &AppState::changed, this,
            [&threads] { threads.append(QThread::currentThread()); }, Qt::DirectConnection);

        FakeAnnouncer phone;
        if (phoneAnnounced) {
            QVERIFY2(phone.isReady(), qPrintable(phone.errorString()));
            phone.setField(QStringLiteral("alias"), QStringLiteral("Pixel"));
            QVERIFY(phone.announce());
        } else {
            TrustStore::TrustedDevice device;
            device.deviceId = QStringLiteral("D1");
            device.alias = QStringLiteral("Pixel");
            device.fingerprint = QStringLiteral("AA:BB");
            device.platform = QStringLiteral("android");
            device.pairedAt = device.lastSeen = QDateTime::currentDateTimeUtc();
            // The join ends the worker before the list of threads is read, and the main thread
            // handles no events meanwhile; a change handed over to it is seen by the polling
            // below.
            std::thread worker([&rig, device] { rig.trustStore->add(device); });
            worker.join();
        }

        QTRY_VERIFY(!threads.isEmpty());
        for (QThread *thread : std::as_const(threads))
            QCOMPARE(thread, QThread::currentThread());
        if (phoneAnnounced) {
            QCOMPARE(state.multicastService().discoveredDevices().size(), 1);
            QCOMPARE(state.multicastService().discoveredDevices().first().alias,
                     QStringLiteral("Pixel"));
        } else {
            QCOMPARE(state.trustStore().trustedDevices().size(), 1);
        }
    }
};

PD_TEST_MAIN(TestAppState)
#include "tst_appstate.moc"
