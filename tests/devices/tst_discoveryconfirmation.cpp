#include "devices/certificatecheck.h"
#include "devices/multicastservice.h"

#include "fakeannouncer.h"
#include "fakephone.h"
#include "privatenetwork.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <mutex>

// A paired phone's entry in the list of discovered phones against datagrams
// that anyone on the network can send: copies of its fingerprint, and
// announcements and goodbyes forged from its address and port. Every test
// runs inside a network namespace of this process's own; the paired phone is
// a real HTTPS server on a loopback address there, and announces itself from
// the same address, so the service's checks are real pinned handshakes.

using namespace std::chrono_literals;

namespace {

class LogLines
{
public:
    LogFunction function()
    {
        return [this](LogLevel, const QString &message, const std::optional<LogContext> &) {
            std::lock_guard lock(m_mutex);
            m_lines.append(message);
        };
    }
    bool contains(const QString &line) const
    {
        std::lock_guard lock(m_mutex);
        return m_lines.contains(line);
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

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

FakeAnnouncer::Endpoint from(const char *source)
{
    FakeAnnouncer::Endpoint endpoint;
    endpoint.source = QString::fromLatin1(source);
    return endpoint;
}

// The paired phone on 127.0.0.3, the service that lists it with checks by
// real handshakes, and the phone's confirmed entry.
struct Rig
{
    FakePhone phone;
    // Paired too, but not the one at 127.0.0.3.
    Ssl::TlsIdentity otherPaired = TestCertificates::makeIdentity(QStringLiteral("Other"));
    LogLines log;
    std::optional<MulticastService> service;
    std::optional<FakeAnnouncer> announcer;
    // What the phone announces; empty: its own fingerprint.
    QString announced;

    QString id() const { return QStringLiteral("127.0.0.3:") + QString::number(phone.port()); }

    bool start()
    {
        phone.setListenAddress(0x7f000003);
        QString problem;
        if (!phone.start(&problem)) {
            qWarning() << "fake phone:" << problem;
            return false;
        }
        MulticastService::Options options;
        options.announceInterval = 1h;
        options.staleLimit = 1h;
        options.listInterfaces = [] {
            return QList<MulticastService::InterfaceAddress>{
                {QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, true, false}};
        };
        // Paired: the certificate the phone starts with, whatever it serves later.
        options.isTrusted = [paired = phone.fingerprint(), this](const QString &fingerprint) {
            return fingerprint == paired || fingerprint == otherPaired.fingerprint;
        };
        options.confirm = [](QString address, int port, QString fingerprint,
                             CancellationToken token) {
            return CertificateCheck::holdsCertificate(std::move(address), port,
                                                      std::move(fingerprint), {}, std::move(token));
        };
        options.log = log.function();
        service.emplace(options);
        service->start(computerAnnouncement());

        announcer.emplace(from("127.0.0.3"));
        announcer->setField(QStringLiteral("alias"), QStringLiteral("Pixel"));
        announcer->setField(QStringLiteral("port"), phone.port());
        announcer->setField(QStringLiteral("fingerprint"),
                            announced.isEmpty() ? phone.fingerprint() : announced);
        return service->isRunning() && announcer->announce();
    }

    std::optional<MulticastService::DiscoveredDevice> entry(const QString &id) const
    {
        for (const auto &device : service->discoveredDevices()) {
            if (device.id() == id)
                return device;
        }
        return std::nullopt;
    }
    QStringList ids() const
    {
        QStringList result;
        for (const auto &device : service->discoveredDevices())
            result.append(device.id());
        return result;
    }
    // Datagrams are handled in order: once a goodbye sent after them is
    // heard, they have been dealt with.
    bool handled()
    {
        QSignalSpy goodbyes(&*service, &MulticastService::deviceGoodbye);
        FakeAnnouncer stranger(from("127.0.0.9"));
        return stranger.sayGoodbye() && goodbyes.wait(10000);
    }
};

} // namespace

// Before main(): the namespace is made while the process has one thread.
static const QString networkProblem = PrivateNetwork::enter();

class TestDiscoveryConfirmation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!networkProblem.isEmpty())
            QSKIP(
                qPrintable(QStringLiteral("needs a private network namespace: ") + networkProblem));
    }

    void handshakeConfirmsOnlyPairedClaims_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::newRow("paired phone: confirmed by its handshake") << true;
        QTest::newRow("phone not paired: listed, never contacted") << false;
    }
    void handshakeConfirmsOnlyPairedClaims()
    {
        QFETCH(bool, paired);
        Rig rig;
        if (!paired)
            rig.announced = QStringLiteral("AB:CD");
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.ids(), QStringList{rig.id()});
        if (paired) {
            QTRY_VERIFY(rig.entry(rig.id())->confirmed);
            QCOMPARE(rig.entry(rig.id())->fingerprint, rig.phone.fingerprint());
            QCOMPARE(rig.entry(rig.id())->alias, QStringLiteral("Pixel"));
            // Lost (the connection's heartbeat gave up on it) and heard again:
            // checked again at once.
            rig.service->setDiscoveredDevices({});
            QVERIFY(rig.announcer->announce());
            QTRY_VERIFY(rig.entry(rig.id()) && rig.entry(rig.id())->confirmed);
            return;
        }
        QVERIFY(rig.announcer->announce());
        QVERIFY(rig.handled());
        QVERIFY(!rig.entry(rig.id())->confirmed);
        QCOMPARE(rig.phone.handshakeCount() + rig.phone.failedHandshakeCount(), 0);
    }

    // Datagrams that a confirmed paired phone must outlast. "copied" is its
    // own fingerprint, "other paired" one of another paired phone that is
    // not the one at its address.
    void forgedAnnouncementsLiveBesideAPairedPhone_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("listedBeside");
        QTest::newRow("its address and port, a made-up fingerprint") << "127.0.0.3"
                                                                     << "AA:BB" << false << false;
        QTest::newRow("its address and port, another paired phone's fingerprint")
            << "127.0.0.3"
            << "other paired" << true << false;
        QTest::newRow("its address and port, its fingerprint under another name")
            << "127.0.0.3"
            << "copied" << false << false;
        QTest::newRow("another address, its fingerprint") << "127.0.0.2"
                                                          << "copied" << true << true;
    }
    void forgedAnnouncementsLiveBesideAPairedPhone()
    {
        QFETCH(QString, source);
        QFETCH(QString, fingerprint);
        QFETCH(bool, checked);
        QFETCH(bool, listedBeside);
        Rig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY(rig.entry(rig.id()) && rig.entry(rig.id())->confirmed);
        const auto confirmed = *rig.entry(rig.id());

        const QString claimed = fingerprint == QLatin1String("copied") ? rig.phone.fingerprint()
                                : fingerprint == QLatin1String("other paired")
                                    ? rig.otherPaired.fingerprint
                                    : fingerprint;
        FakeAnnouncer forger(from(qPrintable(source)));
        forger.setField(QStringLiteral("alias"), QStringLiteral("Forged"));
        forger.setField(QStringLiteral("port"), rig.phone.port());
        forger.setField(QStringLiteral("fingerprint"), claimed);
        QVERIFY(forger.announce());
        QVERIFY(rig.handled());
        const QString forgedId = source + u':' + QString::number(rig.phone.port());
        // A claim of a paired fingerprint is checked at its own address and fails.
        if (checked)
            QTRY_VERIFY(rig.log.contains(QStringLiteral("Announced certificate not confirmed at ") +
                                         forgedId));

        QStringList expected{rig.id()};
        if (listedBeside)
            expected.append(forgedId);
        QCOMPARE(rig.ids(), expected);
        // The entry a connection starts from still names the phone's own
        // certificate, so the handshake matches it.
        const auto kept = *rig.entry(rig.id());
        QVERIFY(kept.confirmed);
        QCOMPARE(kept.fingerprint, rig.phone.fingerprint());
        QCOMPARE(kept.alias, confirmed.alias);
        if (listedBeside)
            QVERIFY(!rig.entry(forgedId)->confirmed);
    }

    // Only a handshake displaces a confirmed phone: another paired phone that
    // now answers at its address and port takes its place.
    void handshakeReplacesAPairedPhone()
    {
        Rig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY(rig.entry(rig.id()) && rig.entry(rig.id())->confirmed);

        rig.phone.setIdentity(rig.otherPaired);
        rig.phone.dropConnections();
        rig.announcer->setField(QStringLiteral("alias"), QStringLiteral("Other"));
        rig.announcer->setField(QStringLiteral("fingerprint"), rig.otherPaired.fingerprint);
        QVERIFY(rig.announcer->announce());
        QTRY_COMPARE(rig.entry(rig.id())->fingerprint, rig.otherPaired.fingerprint);
        QVERIFY(rig.entry(rig.id())->confirmed);
        QCOMPARE(rig.entry(rig.id())->alias, QStringLiteral("Other"));
        QCOMPARE(rig.ids(), QStringList{rig.id()});
    }

    void goodbyeOfAPairedPhone_data()
    {
        QTest::addColumn<bool>("stillAnswers");
        QTest::newRow("forged: the phone still answers") << true;
        QTest::newRow("the phone has left") << false;
    }
    void goodbyeOfAPairedPhone()
    {
        QFETCH(bool, stillAnswers);
        Rig rig;
        QVERIFY(rig.start());
        QTRY_VERIFY(rig.entry(rig.id()) && rig.entry(rig.id())->confirmed);
        QSignalSpy goodbyes(&*rig.service, &MulticastService::deviceGoodbye);
        if (!stillAnswers)
            rig.phone.stop();

        QVERIFY(rig.announcer->sayGoodbye());
        // Observers hear of every goodbye at once, whatever the list does.
        QTRY_COMPARE(goodbyes.size(), 1);
        if (stillAnswers) {
            QTRY_VERIFY(rig.log.contains(QStringLiteral("Goodbye not confirmed: ") + rig.id() +
                                         QStringLiteral(" still answers")));
            QVERIFY(rig.entry(rig.id()) && rig.entry(rig.id())->confirmed);
        } else {
            QTRY_VERIFY(rig.ids().isEmpty());
        }
    }
};

PD_TEST_MAIN(TestDiscoveryConfirmation)
#include "tst_discoveryconfirmation.moc"
