#include "fakeannouncer.h"
#include "privatenetwork.h"
#include "testenvironment.h"
#include "tst_connectionstaterig.h"

#include <QSignalSpy>

// Connecting to a paired phone as discovery lists it, after datagrams forged
// from its address and port: the listed phone stays the one whose certificate
// its handshake presents, so the connection goes through without an alert.
// Discovery runs for real, in a network namespace of this process's own.

// Before main(): the namespace is made while the process has one thread.
static const QString networkProblem = PrivateNetwork::enter();

class TestConnectionDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!networkProblem.isEmpty())
            QSKIP(
                qPrintable(QStringLiteral("needs a private network namespace: ") + networkProblem));
    }

    void connectsAfterForgedAnnouncements_data()
    {
        QTest::addColumn<QString>("forged");
        QTest::newRow("a made-up fingerprint") << "made up";
        QTest::newRow("another paired phone's fingerprint") << "other paired";
    }
    void connectsAfterForgedAnnouncements()
    {
        QFETCH(QString, forged);
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        rig.trustPhone(rig.phone.fingerprint());
        const QString otherPaired =
            QStringLiteral("AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
                           "00:11:22:33:44:55:66:77:88:99");
        rig.trustPhone(otherPaired, QStringLiteral("Other Phone"));
        rig.appState->start();
        MulticastService &discovery = rig.appState->multicastService();
        QVERIFY(discovery.isRunning());

        FakeAnnouncer phone;
        QVERIFY2(phone.isReady(), qPrintable(phone.errorString()));
        phone.setField(QStringLiteral("alias"), QStringLiteral("Test Phone"));
        phone.setField(QStringLiteral("port"), rig.phone.port());
        phone.setField(QStringLiteral("fingerprint"), rig.phone.fingerprint());
        QVERIFY(phone.announce());
        QTRY_VERIFY(discovery.discoveredDevices().size() == 1 &&
                    discovery.discoveredDevices().first().confirmed);

        // The same source address and port, as anyone can send them.
        FakeAnnouncer forger;
        forger.setField(QStringLiteral("alias"), QStringLiteral("Test Phone"));
        forger.setField(QStringLiteral("port"), rig.phone.port());
        forger.setField(QStringLiteral("fingerprint"), forged == QLatin1String("other paired")
                                                           ? otherPaired
                                                           : QStringLiteral("12:34"));
        QVERIFY(forger.announce());
        // Datagrams are handled in order: once this goodbye is heard, the
        // forged announcement has been dealt with.
        QSignalSpy goodbyes(&discovery, &MulticastService::deviceGoodbye);
        FakeAnnouncer stranger;
        stranger.setField(QStringLiteral("port"), 1);
        QVERIFY(stranger.sayGoodbye());
        QVERIFY(goodbyes.wait(10000));

        QCOMPARE(discovery.discoveredDevices().size(), 1);
        const MulticastService::DiscoveredDevice listed = discovery.discoveredDevices().first();
        state.connect(listed);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isConnecting(), 10000);
        QVERIFY(state.isConnected());
        QVERIFY(!state.connectionError());
        QVERIFY(rig.logsNamed(QStringLiteral("Server cert is not the announced device's — possible "
                                             "impersonation"))
                    .isEmpty());
    }
};

PD_TEST_MAIN(TestConnectionDiscovery)
#include "tst_connectiondiscovery.moc"
