/*
 * Drives a ConnectionState against a fake phone and checks what it publishes and in which order.
 * Most tests build a ConnectionRig, make it trust the phone, provoke a situation and compare
 * rig.events with the full expected list. That list mixes changed properties with the log messages
 * named in rig.watchedLogs. Requests run asynchronously, so a test waits for a state, a request or
 * a signal before it compares. Setup has to be finished before the events are cleared, or its own
 * changes would count.
 */
#include "session/client/transferclientnotifications.h"

#include "corotest.h"
#include "fakeannouncer.h"
#include "privatenetwork.h"
#include "testcertificates.h"
#include "testenvironment.h"
#include "tst_connectionstaterig.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

// Connecting, the trust checks, the heartbeat and the ends of a connection,
// against a fake phone on 127.0.0.1. The goodbye test needs discovery for
// real and so a network namespace of this process's own; the rest works on
// the namespace's loopback as on the machine's.

// Before main(): the namespace is made while the process has one thread.
static const QString networkProblem = PrivateNetwork::enter();

namespace {

// The name by which the expected lists call the rig's phone, as in "connectingDeviceId=phone".
QString phoneId()
{
    return QStringLiteral("phone");
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Listening without a port number lets the system choose a free one. The number is read while
    // the server still listens; its destruction at the return closes the port, and later
    // connections to it are refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// Tests that need a phone build a rig of their own, so trust, connections and recorded events do
// not carry over from one to the next. What they share is the process: its network namespace and
// the TransferClientNotifications instance.
class TestConnectionState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole road of a connection to a trusted phone: a pinned client, the
    // phone's own name in the message, the heartbeat keeping it healthy.
    void connectsToTrustedPhone()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        // The phone's own name is made to differ from the name in the device entry, so the list
        // below shows which one is used where: connectedDevice takes "Test Phone", the status
        // message "Ann's Pixel".
        FakePhoneDeviceInfo info = rig.api->deviceInfo();
        info.alias = QStringLiteral("Ann's Pixel");
        rig.api->setDeviceInfo(info);
        ConnectionState &state = rig.make();
        rig.trustPhone(rig.phone.fingerprint());
        rig.events.clear();

        state.connect(rig.device());
        QTRY_VERIFY(state.isConnected());
        QVERIFY(sameEvents(rig.events, {
                                           "isConnecting=true",
                                           "connectingDeviceId=phone",
                                           "isConnecting=false",
                                           "connectingDeviceId=none",
                                           "transferClient=pinned to phone",
                                           "connectedDevice=Test Phone",
                                           "appVersion=1.0.0",
                                           "status=Connected to Ann's Pixel",
                                       }));
        // Heartbeats go out on the pinned client and change nothing while answered.
        rig.phone.clearRequests();
        QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/info"), 10000));
        QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/info"), 10000));
        // Still the eight entries compared above: answered heartbeats add none.
        QCOMPARE(rig.events.size(), 8);
        QCOMPARE(state.heartbeat().health(), ConnectionState::ConnectionHealth::good);
    }

    // Each row names a situation, which failedAttempts() sets up by comparing the string, and
    // gives the complete list of events the attempt must leave, in order.
    void failedAttempts_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected");
        // Shared by the rows in which the attempt is over before its cause is reported.
        const QStringList start{"isConnecting=true", "connectingDeviceId=phone",
                                "isConnecting=false", "connectingDeviceId=none"};
        // The certificate is judged while the attempt is still running, so the log line falls
        // before isConnecting=false and this row cannot use `start`. It also has no cooldown
        // entry, unlike the rows where the request fails.
        QTest::newRow("another certificate at the address")
            << "other certificate"
            << QStringList{"isConnecting=true",
                           "connectingDeviceId=phone",
                           "log: Server cert not in TrustStore — possible MITM",
                           "isConnecting=false",
                           "connectingDeviceId=none",
                           "connectionError=security Test Phone",
                           "status=⚠️ Security: Test Phone certificate not recognised — "
                           "possible MITM attack"};
        QTest::newRow("nothing listening")
            << "closed port"
            << start + QStringList{"cooldown=phone +15s", "log: Connection failed",
                                   "connectionError=unreachable Test Phone",
                                   "status=Can't reach Test Phone"};
        // Running into the time limit has its own log line, alert kind and status text, but the
        // same 15 s hold as the other failed requests.
        QTest::newRow("silent phone")
            << "silent"
            << start + QStringList{"cooldown=phone +15s", "log: Connection timed out",
                                   "connectionError=timeout Test Phone",
                                   "status=Can't reach Test Phone — connection timed out"};
        // An HTTP error from a phone that did answer is reported just like a closed port.
        QTest::newRow("information refused")
            << "status 500"
            << start + QStringList{"cooldown=phone +15s", "log: Connection failed",
                                   "connectionError=unreachable Test Phone",
                                   "status=Can't reach Test Phone"};
        // The request itself succeeds here, so there is no cooldown, log line or alert, only the
        // status message. Version 0.1.0 lies below the required 0.2.0.
        QTest::newRow("phone app too old")
            << "old app"
            << start + QStringList{"status=The Android app (v0.1.0) is outdated. Please update "
                                   "to v0.2.0 or later."};
    }
    // Nothing is published or stored; an alert and a 15 s hold only where
    // the request itself failed.
    void failedAttempts()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState::Options options = rig.options();
        // The silent row has to sit out this limit, so it is kept short.
        options.connectionTimeout = 300ms;
        ConnectionState &state = rig.make(options);
        // Only messages listed here enter rig.events, as "log: " entries. logsNamed() finds
        // messages whether or not they are listed.
        rig.watchedLogs = {QStringLiteral("Server cert not in TrustStore — possible MITM"),
                           QStringLiteral("Connection failed"),
                           QStringLiteral("Connection timed out")};
        // The computer trusts the phone's certificate; what differs is the situation.
        rig.trustPhone(rig.phone.fingerprint());
        // Taken before the situation is set up, because the phone reports the new certificate's
        // fingerprint once its identity is replaced.
        const QString trustedFingerprint = rig.phone.fingerprint();
        // Also described beforehand: in the certificate row the entry keeps the old fingerprint
        // while another certificate answers at its address.
        MulticastService::DiscoveredDevice device = rig.device();
        if (situation == QLatin1String("other certificate")) {
            rig.phone.setIdentity(TestCertificates::makeIdentity());
        } else if (situation == QLatin1String("closed port")) {
            rig.phone.stop();
            // The entry must follow by hand, as it is a copy made while the phone was still
            // running.
            device.port = closedPort();
        } else if (situation == QLatin1String("silent")) {
            rig.api->setSilent(true);
        } else if (situation == QLatin1String("status 500")) {
            // One prepared answer is enough, since the attempt is over once its information
            // request has failed.
            rig.api->answerNext(QStringLiteral("/api/v2/info"), 500);
        } else {
            FakePhoneDeviceInfo info = rig.api->deviceInfo();
            info.appVersion = QStringLiteral("0.1.0");
            rig.api->setDeviceInfo(info);
        }
        rig.events.clear();

        // The phone's id in the log is "phone" also for a moved port.
        const auto idLabel = [&](const QString &text) {
            // replace() changes the string it is called on, and the recorded event has to stay as
            // it is.
            QString copy = text;
            return copy.replace(device.id(), phoneId());
        };
        state.connect(device);
        // connect() sets isConnecting before it returns, so this wait cannot end before the
        // attempt has begun.
        QTRY_VERIFY(!state.isConnecting());
        QStringList events;
        for (const QString &event : std::as_const(rig.events))
            events.append(idLabel(event));
        QVERIFY(sameEvents(events, expected));
        // Whatever went wrong, no client is published and the trust store holds exactly the
        // certificate it held before, not the one that was met.
        QVERIFY(!state.transferClient());
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
        QCOMPARE(rig.trustStore->trustedDevices().first().fingerprint, trustedFingerprint);
        if (situation == QLatin1String("other certificate")) {
            const auto lines =
                rig.logsNamed(QStringLiteral("Server cert not in TrustStore — possible MITM"));
            QCOMPARE(lines.size(), 1);
            // The log carries only the start of the fingerprint that was served. In the form
            // "AA:BB:CC:DD:EE:FF:00", 20 characters are seven bytes: 14 digits and 6 colons.
            QCOMPARE(lines.first().context.value(QStringLiteral("serverFp")).toString(),
                     stringPrefix(rig.phone.fingerprint(), 20));
        }
        // The state itself does not hold a phone back.
        rig.events.clear();
        // The 15 s hold is only announced, through the cooldown event; whoever wants it kept must
        // do so before calling connect(). The first event is recorded before connect() returns, so
        // no wait is needed, and value(0) gives an empty string instead of failing on an empty
        // list. The second attempt is not followed to its end.
        state.connect(device);
        QCOMPARE(rig.events.value(0), QStringLiteral("isConnecting=true"));
    }

    // A phone that no longer trusts this computer loses the certificate it
    // presented (it announced none) and is offered a new pairing.
    void distrustAtConnectStartsPairing()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        // The phone forgets the computer while the computer still trusts the phone, so the
        // certificate check passes and the distrust only shows in the phone's answer.
        rig.api->withdrawTrust();
        MulticastService::DiscoveredDevice device = rig.device();
        const QString other = TestCertificates::makeIdentity().fingerprint;
        // Fingerprints are known only at run time; the label lets the expected list say
        // "trusted=other".
        rig.namedFingerprints = {{QStringLiteral("other"), other}};
        // With no announced fingerprint, the state has to take the one to forget from the
        // handshake. A second trusted certificate shows that only that one goes.
        device.fingerprint.clear();
        rig.trustPhone(other);
        rig.trustPhone(rig.phone.fingerprint());
        rig.events.clear();

        state.connect(device);
        // Nothing here asks for a pairing: the failed attempt starts it by itself and it runs on
        // until the code is shown.
        QTRY_VERIFY(state.pairing().isShowingCode());
        // The order matters: the attempt is closed and the old certificate dropped before the
        // pairing begins, so the pairing starts without trust left over from before.
        QVERIFY(sameEvents(rig.events, {
                                           "isConnecting=true",
                                           "connectingDeviceId=phone",
                                           "isConnecting=false",
                                           "connectingDeviceId=none",
                                           "trusted=other",
                                           "status=Test Phone requires re-pairing",
                                           "pairingDevice=Test Phone",
                                           "pairingStep=requesting",
                                           "pairingPin=<code>",
                                           "pairingExpiresIn=60",
                                           "pairingStep=showingCode",
                                           "status=Verify PIN matches Test Phone",
                                       }));
        QVERIFY(!state.transferClient());
        // This message is not in watchedLogs and therefore missing from the list above, so it is
        // looked up separately.
        const auto distrust = rig.logsNamed(QStringLiteral("Phone no longer trusts this computer"));
        QCOMPARE(distrust.size(), 1);
        QCOMPARE(distrust.first().context.value(QStringLiteral("device")).toString(),
                 QStringLiteral("Test Phone"));
    }

    // Failures during a batch raise the reconnecting flag without counting;
    // a count from before the batch carries over; an answer restores all.
    void heartbeatFailuresAndRecovery()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        QVERIFY(rig.connectTrusted());
        const QString suppressed = QStringLiteral("Heartbeat failed during transfer (suppressed)");
        rig.watchedLogs = {suppressed};
        // The run goes like this: failure 1 counts and gives warning, which switches the transfer
        // on. Failures 2 and 3 are suppressed, and the second of them switches it off. Failure 4
        // counts as the second and gives critical, which shows that the count of 1 was kept. Then
        // the faults are cleared and the next answer restores everything.
        int suppressedCount = 0;
        // Each switch happens inside the handler of the failure it follows,
        // before the next heartbeat can go out.
        QObject::connect(&state.heartbeat(), &Heartbeat::healthChanged, &state, [&] {
            if (state.heartbeat().health() == ConnectionState::ConnectionHealth::warning)
                state.heartbeat().setTransferActive(true);
            if (state.heartbeat().health() == ConnectionState::ConnectionHealth::critical)
                rig.api->clearFaults();
        });
        rig.onLog = [&](const QString &message) {
            // The counter is raised only for the suppressed message, because && stops at any other
            // text. Other log lines therefore cannot end the transfer early.
            if (message == suppressed && ++suppressedCount == 2)
                state.heartbeat().setTransferActive(false);
        };

        FakePhoneFault refused;
        refused.status = 500;
        // The count of -1 keeps the fault in place for every request until clearFaults() removes
        // it.
        rig.api->addFault(QStringLiteral("/api/v2/info"), refused, -1);
        // isReconnecting() is also false before the first failure, so that test alone would end
        // the wait at once. Seven entries are reached only with the closing isReconnecting=false.
        QTRY_VERIFY_WITH_TIMEOUT(!state.heartbeat().isReconnecting() && rig.events.size() >= 7,
                                 20000);
        QVERIFY(sameEvents(rig.events, {
                                           "isReconnecting=true",
                                           "health=warning",
                                           "log: " + suppressed,
                                           "log: " + suppressed,
                                           "health=critical",
                                           "health=good",
                                           "isReconnecting=false",
                                           "status=Reconnected to Test Phone",
                                       }));
        QVERIFY(state.isConnected());
    }

    // The third counted failure in a row ends the connection and drops the
    // phone from the discovered list until it announces itself again.
    void thirdCountedFailureLosesConnection()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        MulticastService::DiscoveredDevice elsewhere = rig.device(QStringLiteral("Other Phone"));
        // The second entry differs from the connected phone's in name and port, so a removal that
        // went by address alone would take both out of the list.
        elsewhere.port += 1;
        rig.appState->multicastService().setDiscoveredDevices({rig.device(), elsewhere});
        QVERIFY(rig.connectTrusted());

        FakePhoneFault refused;
        refused.status = 503;
        rig.api->addFault(QStringLiteral("/api/v2/info"), refused, -1);
        QTRY_VERIFY_WITH_TIMEOUT(!state.connectedDevice(), 20000);
        // The first failure gives warning, the second critical. The third has no health value of
        // its own: health=good and isReconnecting=false come from the heartbeat being reset before
        // the loss is published.
        QVERIFY(sameEvents(rig.events, {
                                           "isReconnecting=true",
                                           "health=warning",
                                           "health=critical",
                                           "health=good",
                                           "isReconnecting=false",
                                           "status=Lost connection to Test Phone",
                                           "transferClient=none",
                                           "connectedDevice=none",
                                           "appVersion=",
                                           "discovered=Other Phone",
                                       }));
        // Losing the connection says nothing about trust, so the phone can be connected again
        // without pairing.
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
    }

    // Two rows let the heartbeat meet the refusal, three let a request made by the test meet it.
    // The strings select the branch in trustWithdrawn(), and the last one falls to its else.
    void trustWithdrawn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("heartbeat answered 403") << "heartbeat 403";
        QTest::newRow("heartbeat says not trusted") << "trusted false";
        QTest::newRow("a listing answered 403") << "listing 403";
        QTest::newRow("a download answered 403") << "download 403";
        QTest::newRow("an upload answered 403") << "upload 403";
    }
    // The connection's client learns the phone no longer trusts this
    // computer: the certificate it is pinned to is forgotten at once (the
    // phone announced none), the user sees a security alert, and the
    // heartbeat's own failure of the same answer is not applied to the state
    // afterwards.
    void trustWithdrawn()
    {
        QFETCH(QString, how);
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        const QString other = TestCertificates::makeIdentity().fingerprint;
        rig.namedFingerprints = {{QStringLiteral("other"), other}};
        rig.trustPhone(other);
        MulticastService::DiscoveredDevice device = rig.device();
        // Without an announced fingerprint the only one left to forget is the one the client is
        // pinned to. The second trusted certificate must survive, as "trusted=other" checks.
        device.fingerprint.clear();
        rig.trustPhone(rig.phone.fingerprint());
        state.connect(device);
        QTRY_VERIFY(state.isConnected());
        rig.events.clear();

        // The state drops its own reference when the connection ends, so the test holds one to
        // keep the client alive throughout its requests.
        const std::shared_ptr<TransferClient> client = state.transferClient();
        const QString local = rig.folder.write(QStringLiteral("up/a.txt"), "hello");
        // The file exists on the phone, which leaves the prepared 403 as the reason for the
        // download to fail.
        rig.storage.write(QStringLiteral("DCIM/a.jpg"), "jpeg");
        if (how == QLatin1String("heartbeat 403")) {
            // Nothing more to do in this branch: the next regular heartbeat meets the answer.
            rig.api->answerNext(QStringLiteral("/api/v2/info"), 403);
        } else if (how == QLatin1String("trusted false")) {
            rig.api->withdrawTrust();
        } else if (how == QLatin1String("listing 403")) {
            rig.api->answerNext(QStringLiteral("/api/v2/files"), 403);
            const auto listing = TestSupport::runTask(client->listFiles(std::nullopt), 10000);
            // The result is tested before its error is read. Beyond this check the test does
            // nothing with the error, so the disconnect awaited below comes from the client's own
            // report and not from the caller.
            QVERIFY(listing && listing->error().isTrustRevoked());
        } else if (how == QLatin1String("download 403")) {
            rig.api->answerNext(QStringLiteral("/api/v2/download/*"), 403);
            const auto downloaded = TestSupport::runTask(
                client->downloadFile(
                    rig.api->phonePath(QStringLiteral("DCIM/a.jpg")),
                    QFile::encodeName(rig.folder.path()),
                    QFile::encodeName(rig.folder.filePath(QStringLiteral("in/a.jpg.part"))), 0,
                    true, nullptr),
                10000);
            QVERIFY(downloaded && downloaded->error().isTrustRevoked());
        } else {
            rig.api->answerNext(QStringLiteral("/api/v2/upload"), 403);
            const auto uploaded = TestSupport::runTask(
                client->uploadFileWithProgress(QFile::encodeName(local), QStringLiteral("s"),
                                               QStringLiteral("f"), QStringLiteral("t"),
                                               std::nullopt, 0, nullptr),
                10000);
            QVERIFY(uploaded && uploaded->error().isTrustRevoked());
        }
        QTRY_VERIFY(!state.isConnected());
        // One list for all rows: it makes no difference which request met the refusal. The
        // certificate goes first, and the alert and its message come once the connection is
        // already cleared.
        const QStringList expected{
            "trusted=other",
            "transferClient=none",
            "connectedDevice=none",
            "appVersion=",
            "connectionError=security Test Phone",
            "status=Test Phone removed this computer from paired devices",
        };
        QVERIFY(sameEvents(rig.events, expected));
        // In the heartbeat rows the refused answer is a failed heartbeat too, yet it must not
        // leave the reconnecting flag behind.
        QVERIFY(!state.heartbeat().isReconnecting());
    }

    // Names the request that is first to meet the new certificate. The heartbeat row needs no
    // branch in the test, as heartbeats go out by themselves.
    void anotherCertificateEndsConnection_data()
    {
        QTest::addColumn<QString>("meetsIt");
        QTest::newRow("the heartbeat") << "heartbeat";
        QTest::newRow("a listing") << "listing";
        QTest::newRow("an upload") << "upload";
    }
    // Once connected, whatever answers at the phone's address with another
    // certificate ends the connection with a security alert at its first
    // request, not three heartbeats later as a lost connection; the paired
    // phone stays trusted.
    void anotherCertificateEndsConnection()
    {
        QFETCH(QString, meetsIt);
        ConnectionRig rig;
        QVERIFY(rig.started);
        // With an hour between heartbeats, the listing or the upload is sure to meet the
        // certificate before a heartbeat does.
        ConnectionState::Options options = rig.options();
        // Only the heartbeat row sends heartbeats.
        if (meetsIt != QLatin1String("heartbeat"))
            options.heartbeatInterval = 1h;
        ConnectionState &state = rig.make(options);
        QVERIFY(rig.connectTrusted());
        // Noted before the identity is replaced, for the comparison with the trust store at the
        // end.
        const QString paired = rig.phone.fingerprint();
        const std::shared_ptr<TransferClient> client = state.transferClient();
        const QString local = rig.folder.write(QStringLiteral("up/a.txt"), "hello");

        // Connections that are already open were checked against the old certificate and would go
        // on working, so the client has to open new ones before the change can be noticed.
        rig.phone.setIdentity(TestCertificates::makeIdentity(QStringLiteral("Impostor")));
        // New connections meet the new certificate.
        client->rebuildSessions();
        if (meetsIt == QLatin1String("listing")) {
            const auto listing = TestSupport::runTask(client->listFiles(std::nullopt), 10000);
            // The error must be the pin mismatch and not a withdrawn trust: the phone refused
            // nothing, the client turned away what it met.
            QVERIFY(listing && listing->error().isPinMismatch());
        } else if (meetsIt == QLatin1String("upload")) {
            const auto uploaded = TestSupport::runTask(
                client->uploadFileWithProgress(QFile::encodeName(local), QStringLiteral("s"),
                                               QStringLiteral("f"), QStringLiteral("t"),
                                               std::nullopt, 0, nullptr),
                10000);
            QVERIFY(uploaded && uploaded->error().isPinMismatch());
        }
        QTRY_VERIFY(!state.isConnected());
        // The rebuild may end a heartbeat under way, which counts as a failure.
        rig.events.removeIf([](const QString &event) {
            // Whether a heartbeat was under way depends on timing, so these entries are taken out
            // and the rest can be compared exactly.
            return event.startsWith("isReconnecting=") || event.startsWith("health=");
        });
        QVERIFY(
            sameEvents(rig.events, {
                                       "transferClient=none",
                                       "connectedDevice=none",
                                       "appVersion=",
                                       "connectionError=security Test Phone",
                                       "status=⚠️ Security: Test Phone presented a different "
                                       "certificate — possible MITM attack",
                                   }));
        // Unlike a 403, a foreign certificate comes from something other than the paired phone, so
        // it is no reason to forget that phone.
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
        QCOMPARE(rig.trustStore->trustedDevices().first().fingerprint, paired);
        QVERIFY(!state.heartbeat().isReconnecting());
    }

    // A 403 or a refused certificate met by some other client of the
    // process (a version probe, a client kept from an earlier connection)
    // says nothing of this one.
    void otherClientsRefusalIgnored()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        QVERIFY(rig.connectTrusted());
        // The spies prove that both notifications were really sent. Without them the test would
        // also pass if nothing had been reported and so nothing had to be ignored.
        QSignalSpy relayed(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);
        QSignalSpy mismatches(&TransferClientNotifications::instance(),
                              &TransferClientNotifications::pinMismatchDetected);
        // A client without a pin, at the very address of the connected phone: the address is no
        // ground for taking its refusal as the connection's own.
        TransferClient stranger(rig.phone.baseUrl(), std::nullopt, rig.options().client);
        // The 403 is set on the listing, not on the information path, so a heartbeat of the real
        // connection cannot use it up.
        rig.api->answerNext(QStringLiteral("/api/v2/files"), 403);
        const auto listing = TestSupport::runTask(stranger.listFiles(std::nullopt), 10000);
        QVERIFY(listing && listing->error().isTrustRevoked());
        // Pinned to a certificate that the phone does not present, so the handshake itself fails.
        TransferClient pinnedElsewhere(rig.phone.baseUrl(),
                                       TestCertificates::makeIdentity().fingerprint,
                                       rig.options().client);
        const auto info = TestSupport::runTask(pinnedElsewhere.getInfo(), 10000);
        QVERIFY(info && info->error().isPinMismatch());
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(mismatches.size(), 1);
        QVERIFY(state.isConnected());
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
        // Not a single event: the other clients' errors do not even show briefly in the published
        // state.
        QVERIFY(sameEvents(rig.events, {}));
    }

    // All rows meet the same phone with the same trusted certificate; only the announced
    // fingerprint changes, and with it whether the connection is made.
    void connectsOnlyToTheAnnouncedPhone_data()
    {
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QStringList>("expected");
        const QStringList start{"isConnecting=true", "connectingDeviceId=phone"};
        // As with an unknown certificate, the refusal is logged while the attempt is still open
        // and sets no cooldown. The alert uses the announced name, since no paired phone was
        // confirmed.
        const QStringList refused =
            start +
            QStringList{"log: Server cert is not the announced device's — possible impersonation",
                        "isConnecting=false", "connectingDeviceId=none",
                        "connectionError=security Announced Name",
                        "status=⚠️ Security: Announced Name certificate not recognised — "
                        "possible MITM attack"};
        // Two names appear on purpose: connectedDevice has the one given at pairing, the status
        // message the one the phone reports itself.
        const QStringList connected = start + QStringList{"isConnecting=false",
                                                          "connectingDeviceId=none",
                                                          "transferClient=pinned to phone",
                                                          "connectedDevice=Paired Name",
                                                          "appVersion=1.0.0",
                                                          "status=Connected to Test Phone"};
        QTest::newRow("another paired phone's fingerprint") << "other" << refused;
        QTest::newRow("its own, in lower case") << "lower case" << refused;
        QTest::newRow("its own") << "own" << connected;
        // With nothing announced there is nothing to compare, and being in the trust store is
        // enough.
        QTest::newRow("none") << "none" << connected;
    }
    // The phone the user chose is the one whose fingerprint it announced:
    // another paired phone answering at its address (here: the one serving
    // there) must not stand in for it. The fingerprints compare as the trust
    // store compares them, exactly. The connection is shown by the name the
    // phone was paired under, not the name it announces.
    void connectsOnlyToTheAnnouncedPhone()
    {
        QFETCH(QString, announced);
        QFETCH(QStringList, expected);
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        rig.watchedLogs = {
            QStringLiteral("Server cert is not the announced device's — possible impersonation")};
        const QString other = TestCertificates::makeIdentity().fingerprint;
        // Both certificates are trusted, so a look into the trust store alone would accept the
        // phone in every row. The refusals can only come from the comparison with the announced
        // fingerprint.
        rig.trustPhone(other, QStringLiteral("Other Paired"));
        rig.trustPhone(rig.phone.fingerprint(), QStringLiteral("Paired Name"));
        MulticastService::DiscoveredDevice device = rig.device(QStringLiteral("Announced Name"));
        if (announced == QLatin1String("other"))
            device.fingerprint = other;
        else if (announced == QLatin1String("lower case"))
            device.fingerprint = device.fingerprint.toLower();
        else if (announced == QLatin1String("none"))
            device.fingerprint.clear();
        rig.events.clear();

        state.connect(device);
        QTRY_VERIFY(!state.isConnecting());
        QVERIFY(sameEvents(rig.events, expected));
        // Refused or connected, both pairings stay.
        QCOMPARE(rig.trustStore->trustedDevices().size(), 2);
        if (announced == QLatin1String("other") || announced == QLatin1String("lower case")) {
            QVERIFY(!state.transferClient());
            const auto lines = rig.logsNamed(QStringLiteral(
                "Server cert is not the announced device's — possible impersonation"));
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().category, LogCategory::security);
        } else {
            // Only the name is taken from the pairing; address and port remain those of the chosen
            // entry.
            QCOMPARE(state.connectedDevice()->address, device.address);
            QCOMPARE(state.connectedDevice()->port, device.port);
        }
    }

    // A heartbeat still out when a newer connection takes over belongs to
    // the old one: its failure does not mark the new one as reconnecting.
    void lateHeartbeatOfEarlierConnectionIgnored()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        // Long enough that the stalled heartbeat cannot give up by itself
        // while the second connection is still being made, however slow the
        // machine: it ends when its phone goes away, after the takeover.
        ConnectionState::Options options = rig.options();
        options.client.timeouts.heartbeatLimit = 60s;
        ConnectionState &state = rig.make(options);
        QVERIFY(rig.connectTrusted());

        // The second phone needs trust in both directions: it must accept the computer's
        // certificate, and the computer must know the phone's. Otherwise the takeover would end in
        // an alert or a pairing.
        FakePhone second;
        TempFolder secondStorage;
        FakePhoneApi secondApi(second, secondStorage.path());
        secondApi.trust(rig.computerFingerprint());
        QVERIFY(second.start());
        rig.trustPhone(second.fingerprint(), QStringLiteral("Second Phone"));
        rig.namedFingerprints = {{QStringLiteral("second"), second.fingerprint()}};

        FakePhoneFault stall;
        stall.stall = true;
        // Requests from before the stall are dropped, so the wait below is not met by a heartbeat
        // that was already answered.
        rig.phone.clearRequests();
        rig.api->addFault(QStringLiteral("/api/v2/info"), stall, -1);
        QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/info"), 10000));
        rig.events.clear();

        MulticastService::DiscoveredDevice secondDevice =
            rig.device(QStringLiteral("Second Phone"), &second);
        state.connect(secondDevice);
        // The old connection stays in place until the new attempt succeeds, so the test waits for
        // the name and not merely for a connected phone.
        QTRY_VERIFY(state.connectedDevice() && state.connectedDevice()->alias == "Second Phone");
        // The old heartbeat fails now, with the new connection answering.
        rig.phone.stop();
        second.clearRequests();
        // Twelve answered heartbeats give the old failure ample time to arrive, and they show that
        // the new connection keeps beating. The requests are cleared on each round so that every
        // wait needs a new one.
        for (int beat = 0; beat < 12; ++beat) {
            QVERIFY(secondApi.waitForRequest(QStringLiteral("/api/v2/info"), 10000));
            second.clearRequests();
        }
        QStringList events = rig.events;
        events.replaceInStrings(secondDevice.id(), QStringLiteral("second"));
        // The new phone replaces the old one directly, with no "none" in between. The status says
        // "Test Phone" because that is the name the second phone reports itself. A late failure
        // would show here as an extra isReconnecting or health entry.
        QVERIFY(sameEvents(events, {
                                       "isConnecting=true",
                                       "connectingDeviceId=second",
                                       "isConnecting=false",
                                       "connectingDeviceId=none",
                                       "transferClient=pinned to second",
                                       "connectedDevice=Second Phone",
                                       "status=Connected to Test Phone",
                                   }));
        QVERIFY(!state.heartbeat().isReconnecting());
        // `second` is declared after the rig and so destroyed before it. Disconnecting first ends
        // the heartbeats while their phone still exists.
        state.disconnect();
        second.stop();
    }

    // Combines two questions: does the attempt succeed, and does the user disconnect while it
    // runs. "same" reaches the rig's phone again, "other" a port where nothing listens.
    void attemptWhileConnected_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("disconnectMeanwhile");
        QTest::addColumn<ConnectionState::Phase>("finalPhase");
        QTest::addColumn<QStringList>("expected");
        using Phase = ConnectionState::Phase;
        // The entries a disconnect leaves. Their place in the lists, right after the attempt's
        // start, shows that the disconnect takes effect at once and does not wait for the attempt.
        const QStringList dropped{"transferClient=none", "connectedDevice=none", "appVersion="};
        const QStringList refused{"isConnecting=false", "connectingDeviceId=none",
                                  "cooldown=other +15s", "connectionError=unreachable Other Phone",
                                  "status=Can't reach Other Phone"};
        QTest::newRow("a failed attempt keeps the phone")
            << "other" << false << Phase::connected
            << QStringList{"isConnecting=true", "connectingDeviceId=other"} + refused;
        // Only the client is new. The device and its version are the same as before, so neither is
        // signalled again.
        QTest::newRow("the same phone again: a new client")
            << "same" << false << Phase::connected << QStringList{"isConnecting=true",
                                                                  "connectingDeviceId=phone",
                                                                  "isConnecting=false",
                                                                  "connectingDeviceId=none",
                                                                  "transferClient=pinned to phone",
                                                                  "status=Connected to Test Phone"};
        QTest::newRow("disconnected during a failed attempt")
            << "other" << true << Phase::disconnected
            << QStringList{"isConnecting=true", "connectingDeviceId=other"} + dropped + refused;
        // Here the disconnect has emptied device and version, so both are signalled again when the
        // attempt succeeds, unlike in the row above for the same phone.
        QTest::newRow("disconnected during an attempt that succeeds")
            << "same" << true << Phase::connected
            << QStringList{"isConnecting=true", "connectingDeviceId=phone"} + dropped +
                   QStringList{"isConnecting=false",
                               "connectingDeviceId=none",
                               "transferClient=pinned to phone",
                               "connectedDevice=Test Phone",
                               "appVersion=1.0.0",
                               "status=Connected to Test Phone"};
    }
    // An attempt runs beside the connection it may replace: the phone stays
    // connected until the attempt succeeds, a failure leaves it connected,
    // and a disconnect meanwhile leaves the attempt running. Whenever any
    // field signals, the others already agree with it.
    void attemptWhileConnected()
    {
        QFETCH(QString, target);
        QFETCH(bool, disconnectMeanwhile);
        QFETCH(ConnectionState::Phase, finalPhase);
        QFETCH(QStringList, expected);
        using Phase = ConnectionState::Phase;
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState::Options options = rig.options();
        // Keeps heartbeats out, so that every event belongs to the attempt or the disconnect.
        options.heartbeatInterval = 1h;
        ConnectionState &state = rig.make(options);
        QVERIFY(rig.connectTrusted());
        QCOMPARE(state.phase(), Phase::connected);
        MulticastService::DiscoveredDevice device = rig.device();
        if (target == QLatin1String("other")) {
            // The port is changed after the entry is made, which leaves its name, and with it the
            // alert's text, in place.
            device = rig.device(QStringLiteral("Other Phone"));
            device.port = closedPort();
        }
        QStringList contradictions;
        // The rules that must hold inside every signal: a connected device, a client and
        // isConnected() go together, isConnecting() goes with a connecting id, and the version is
        // empty exactly when no phone is connected. With a phone and version "1.0.0", isEmpty() is
        // false and `phone` true, so the last comparison finds no contradiction.
        const auto check = [&] {
            const bool phone = state.connectedDevice().has_value();
            if (phone != bool(state.transferClient()) || phone != state.isConnected() ||
                state.isConnecting() != state.connectingDeviceId().has_value() ||
                state.connectedDeviceAppVersion().isEmpty() == phone)
                contradictions.append(rig.events.value(-1 + rig.events.size()));
        };
        // Any of these may be the first to be emitted after a change, so the check hangs on each.
        // A field set only after another one's signal would be caught here.
        for (auto signal :
             {&ConnectionState::isConnectingChanged, &ConnectionState::connectingDeviceIdChanged,
              &ConnectionState::transferClientChanged, &ConnectionState::connectedDeviceChanged,
              &ConnectionState::connectedDeviceAppVersionChanged})
            QObject::connect(&state, signal, &state, check);

        state.connect(device);
        // No wait is needed: the phase changes within connect(), and the earlier phone is still
        // the connected one.
        QCOMPARE(state.phase(), Phase::replacing);
        QCOMPARE(state.connectedDevice()->alias, QStringLiteral("Test Phone"));
        if (disconnectMeanwhile) {
            state.disconnect();
            // Disconnecting turns replacing into connecting, not into disconnected, because the
            // attempt goes on by itself.
            QCOMPARE(state.phase(), Phase::connecting);
            QVERIFY(state.isConnecting());
        }
        QTRY_VERIFY(!state.isConnecting());
        QCOMPARE(state.phase(), finalPhase);
        QStringList events = rig.events;
        // The id of the closed port is only known now. In the "same" rows the events already say
        // "phone", so nothing is replaced.
        events.replaceInStrings(device.id(), QStringLiteral("other"));
        QVERIFY(sameEvents(events, expected));
        QVERIFY2(contradictions.isEmpty(), qPrintable(contradictions.join(QLatin1Char(','))));
        // In the failed row this rules out that the entry with the closed port took the connected
        // phone's place.
        if (finalPhase == Phase::connected)
            QCOMPARE(state.connectedDevice()->port, rig.phone.port());
    }

    // `expected` also steers the test: its contents decide what goodbyeIsConfirmedFirst() waits
    // for, so a row's last entry has to be the one that comes last.
    void goodbyeIsConfirmedFirst_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("asked"); // information requests the phone saw after the goodbye
        QTest::addColumn<QStringList>("expected");
        // Going offline has its own status message, published before the fields are emptied, and
        // raises no alert.
        const QStringList wentOffline{"status=Test Phone went offline", "transferClient=none",
                                      "connectedDevice=none", "appVersion="};
        QTest::newRow("another port: not the connected phone")
            << "other port" << 0 << QStringList{};
        QTest::newRow("the phone still answers: a forged goodbye")
            << "answers" << 1
            << QStringList{"log: Goodbye not confirmed: the connected device still answers"};
        // The phone is stopped before the goodbye, so the check fails without reaching it and no
        // request is counted.
        QTest::newRow("the phone is gone")
            << "gone" << 0 << QStringList{"log: Goodbye confirmed"} + wentOffline;
        QTest::newRow("two goodbyes, one check")
            << "silent, twice" << 1 << QStringList{"log: Goodbye confirmed"} + wentOffline;
        // The one request counted here is that of the new connection, as the check's own is
        // cleared once it has been seen. The late result must change nothing but the log.
        QTest::newRow("the connection changed meanwhile")
            << "reconnected" << 1
            << QStringList{"isConnecting=true",
                           "connectingDeviceId=phone",
                           "isConnecting=false",
                           "connectingDeviceId=none",
                           "transferClient=pinned to phone",
                           "status=Connected to Test Phone",
                           "log: Goodbye check outlived its connection"};
    }
    // A goodbye datagram's source address is easy to forge, so a goodbye
    // from the connected phone's address and port is only a hint: one
    // heartbeat of the connection's pinned client confirms it, one at a time,
    // and only for the connection it was sent for.
    void goodbyeIsConfirmedFirst()
    {
        // Skipped before the rig is built, since discovery must not run on the machine's real
        // network.
        if (!networkProblem.isEmpty())
            QSKIP(
                qPrintable(QStringLiteral("needs a private network namespace: ") + networkProblem));
        QFETCH(QString, situation);
        QFETCH(int, asked);
        QFETCH(QStringList, expected);
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState::Options options = rig.options();
        // Only the goodbyes ask the phone, and a check the phone leaves
        // unanswered lasts until the test ends it.
        options.heartbeatInterval = 1h;
        options.client.timeouts.heartbeatLimit = 60s;
        ConnectionState &state = rig.make(options);
        rig.appState->start();
        QVERIFY(rig.appState->multicastService().isRunning());
        QVERIFY(rig.connectTrusted());
        // Connecting again while connected registers the observers anew, not twice.
        state.connect(rig.device());
        QTRY_VERIFY(!state.isConnecting());
        // Both connects have asked for information by now; those requests are dropped so that
        // `asked` counts from the goodbye on.
        rig.phone.clearRequests();
        rig.events.clear();
        const QString outlived = QStringLiteral("Goodbye check outlived its connection");
        rig.watchedLogs = {QStringLiteral("Goodbye not confirmed: the connected device still "
                                          "answers"),
                           QStringLiteral("Goodbye confirmed"), outlived};

        FakeAnnouncer announcer;
        QVERIFY2(announcer.isReady(), qPrintable(announcer.errorString()));
        // Set up before anything is sent, so that a goodbye heard quickly is not missed.
        QSignalSpy goodbyes(&rig.appState->multicastService(), &MulticastService::deviceGoodbye);
        announcer.setField(QStringLiteral("port"), rig.phone.port());
        if (situation == QLatin1String("other port"))
            announcer.setField(QStringLiteral("port"), rig.phone.port() + 1);
        // These settings come before the goodbye, because the check may start as soon as it is
        // heard.
        if (situation == QLatin1String("gone"))
            rig.phone.stop();
        if (situation == QLatin1String("silent, twice"))
            rig.api->setSilent(true);
        if (situation == QLatin1String("reconnected")) {
            // Only the check goes unanswered; the next connection is answered.
            FakePhoneFault stall;
            stall.stall = true;
            // The count of 1 lets the stall hit the check alone; the information request of the
            // following connect() is answered normally.
            rig.api->addFault(QStringLiteral("/api/v2/info"), stall, 1);
        }

        QVERIFY(announcer.sayGoodbye());
        QVERIFY(goodbyes.wait(10000));
        if (situation == QLatin1String("silent, twice")) {
            // The first check must have reached the phone before the second goodbye is sent, or
            // the two would not overlap and the test would show nothing about sharing one check.
            QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/info"), 10000));
            QVERIFY(announcer.sayGoodbye());
            QVERIFY(goodbyes.wait(10000));
            // An open check is no confirmation: the phone stays connected until the check has
            // failed.
            QVERIFY(state.isConnected());
            // Gone for good: the check's connection ends.
            rig.phone.stop();
        }
        if (situation == QLatin1String("reconnected")) {
            // The check has to be under way before the reconnect, as it could not outlive its
            // connection otherwise. Clearing then leaves only the new connection's request for the
            // final count.
            QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/info"), 10000));
            rig.phone.clearRequests();
            state.connect(rig.device());
        }

        // Three ways to end. For another port there is nothing to wait for, as the goodbye was
        // already heard. Where the phone goes offline the connection must end. Otherwise the last
        // expected log line is awaited, and mid(5) cuts off its "log: " to give the message
        // itself.
        if (situation == QLatin1String("other port"))
            QVERIFY(state.isConnected());
        else if (expected.contains("status=Test Phone went offline"))
            QTRY_VERIFY_WITH_TIMEOUT(!state.isConnected(), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!rig.logsNamed(expected.last().mid(5)).isEmpty(), 20000);
        // The service may hear this computer's own announcement meanwhile.
        rig.events.removeIf([](const QString &event) { return event.startsWith("discovered="); });
        QVERIFY(sameEvents(rig.events, expected));
        // With a new connection: its own first request, not a second check.
        QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/info")), asked);
    }

    // A note appears for an outdated phone and goes again when a later probe
    // fails or finds the versions fit.
    void versionNotes()
    {
        // The phone is never trusted in this test, so the probes have to work without a pairing.
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        FakePhoneDeviceInfo info = rig.api->deviceInfo();
        // Higher than the app's own version, which makes this computer the outdated side; the next
        // probe lowers it again to take the note away.
        info.minClientVersion = QStringLiteral("99.0");
        rig.api->setDeviceInfo(info);
        state.probes().checkVersion(rig.device());
        // Waiting for the count to grow keeps the probes apart, so each one sees the information
        // set for it.
        QTRY_COMPARE(rig.events.size(), 1);
        info.minClientVersion = QStringLiteral("0.1");
        rig.api->setDeviceInfo(info);
        state.probes().checkVersion(rig.device());
        QTRY_COMPARE(rig.events.size(), 2);

        // Now the phone is the outdated side: 0.1.9 is below 0.2.0, while its demand on the
        // computer is still the harmless 0.1.
        info.appVersion = QStringLiteral("0.1.9");
        rig.api->setDeviceInfo(info);
        state.probes().checkVersion(rig.device());
        QTRY_COMPARE(rig.events.size(), 3);
        // With the phone gone the probe fails, and the old note must go instead of standing
        // without proof.
        rig.phone.stop();
        state.probes().checkVersion(rig.device());
        QTRY_COMPARE(rig.events.size(), 4);
        const QString macVersion = appVersion();
        QVERIFY(
            sameEvents(rig.events, {
                                       "versionErrors=phone: This desktop app (v" + macVersion +
                                           ") is outdated. The phone requires v99.0 or later.",
                                       "versionErrors=",
                                       "versionErrors=phone: The Android app (v0.1.9) is outdated. "
                                       "Please update to v0.2.0 or later.",
                                       "versionErrors=",
                                   }));
        // Probing leaves no trust behind.
        QVERIFY(rig.trustStore->trustedDevices().isEmpty());
    }

    // Needs no rig, as messages can be added without a phone; the log function merely swallows
    // what the state writes.
    void statusMessagesKeepLatest()
    {
        ConnectionState::Options options;
        options.log = [](LogCategory, LogLevel, const QString &,
                         const std::optional<LogContext> &) {};
        ConnectionState state(options);
        // Of 60 messages the newest 51 remain, so the oldest one left is number 60 - 51 + 1 = 10.
        // New messages go to the end, and the excess is dropped from the front.
        for (int n = 1; n <= 60; ++n)
            state.addStatusMessage(QString::number(n));
        QCOMPARE(state.statusMessages().size(), 51);
        QCOMPARE(state.statusMessages().first(), QStringLiteral("10"));
        QCOMPARE(state.statusMessages().last(), QStringLiteral("60"));
    }
};

PD_TEST_MAIN(TestConnectionState)
#include "tst_connectionstate.moc"
