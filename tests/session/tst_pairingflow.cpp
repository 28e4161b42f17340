/*
 * Each test scripts the fake phone through a ConnectionRig, drives the PairingFlow by pair(),
 * confirm() and cancel(), and compares the events the rig recorded with lists of "name=value"
 * strings. The lists shared by several tests stand at the top and are joined in the order the
 * stages happen. Since an event is recorded for a change, a value that stays the same has no
 * entry. Besides the events, the tests check the trust store and the requests or cancels that
 * reached the phone, to catch effects that the events would not show.
 */
#include "testenvironment.h"
#include "tst_connectionstaterig.h"

#include <QJsonObject>
#include <QUuid>

// The pairing flow against the fake phone's pairing API: the code, the
// confirm and its outcomes, the trust it stores and the connection that
// follows, that a cancelled pairing stays cancelled, and that the step never
// says two things at once.

namespace {

// From pair() to the moment the code is on screen. The digits are not in the event, so one list
// fits each pairing whatever its code.
const QStringList codeShown{
    "pairingDevice=Test Phone",    "pairingStep=requesting",
    "pairingPin=<code>",           "pairingExpiresIn=60",
    "pairingStep=showingCode",     "status=Verify PIN matches Test Phone",
};

// The end of a successful connection, which a pairing and an already trusted phone both reach.
const QStringList connected{
    "isConnecting=false",         "connectingDeviceId=none", "transferClient=pinned to phone",
    "connectedDevice=Test Phone", "appVersion=1.0.0",        "status=Connected to Test Phone",
};

// From a confirm the phone accepts to the start of the connection: trust is stored and the pairing
// is put away before connecting begins.
const QStringList confirmedThenConnecting{
    "pairingStep=awaitingApproval",
    "trusted=phone",
    "pairingStep=idle",
    "pairingDevice=none",
    "isConnecting=true",
    "connectingDeviceId=phone",
    "status=Paired with Test Phone",
};

// A code of the same form that is sure to differ: one higher, wrapped at a million and padded to
// six digits. "000041" gives "000042" and "999999" gives "000000".
QString wrongCode(const QString &code)
{
    return QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

class TestPairingFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pair → code → confirm → trusted → connected, with the certificate the
    // code was computed from as the one trusted.
    void pairsAndConnects()
    {
        // A rig of its own for each test, so trust, events and request counts start fresh.
        ConnectionRig rig;
        QVERIFY(rig.started);
        // Without this the phone would treat the computer as one it already trusts and answer
        // "already_paired" instead of starting with a code.
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();
        PairingFlow &flow = state.pairing();

        flow.pair(rig.device());
        QTRY_VERIFY(flow.isShowingCode());
        // pin() is optional and may be read here only because the wait above has seen the code
        // shown.
        flow.confirm(*flow.pin());
        QTRY_VERIFY(state.isConnected());
        // The full history is compared, so an extra event between the stages fails the test as
        // well.
        QVERIFY(sameEvents(rig.events, codeShown + confirmedThenConnecting + connected));
        const QList<TrustStore::TrustedDevice> trusted = rig.trustStore->trustedDevices();
        QCOMPARE(trusted.size(), 1);
        QCOMPARE(trusted.first().alias, QStringLiteral("Test Phone"));
        QCOMPARE(trusted.first().platform, QStringLiteral("android"));
        // Can be compared exactly because the rig supplies a fixed time.
        QCOMPARE(trusted.first().pairedAt, ConnectionRig::fixedNow());
        // fromString() gives a null id for text that is not a UUID, so this checks the form of the
        // stored id without knowing its value.
        QVERIFY(!QUuid::fromString(trusted.first().deviceId).isNull());
        // The other half of the pairing: the phone must now know this computer's certificate too.
        QVERIFY(rig.api->isTrusted(rig.computerFingerprint()));
    }

    void confirmOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        // Only what follows "pairingStep=awaitingApproval"; the test puts the common beginning in
        // front.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("rejected on the phone")
            << "reject"
            << QStringList{"pairingStep=rejected"};
        QTest::newRow("code expired")
            << "expire"
            << QStringList{"pairingStep=idle", "pairingError=PIN expired. Try again."};
        // The one row that returns to showing the code, so that the user can correct a typing
        // error.
        QTest::newRow("wrong code: the sheet stays")
            << "wrong code"
            << QStringList{"pairingStep=showingCode",
                           "pairingError=Invalid PIN. 2 attempts remaining."};
        // A phone that vanishes during the confirm ends in the same step as a refusal by its user.
        QTest::newRow("phone gone") << "stop" << QStringList{"pairingStep=rejected"};
    }
    // Nothing is trusted and nothing connects unless the phone said "paired".
    void confirmOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        ConnectionRig rig;
        QVERIFY(rig.started);
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();
        PairingFlow &flow = state.pairing();
        flow.pair(rig.device());
        QTRY_VERIFY(flow.isShowingCode());

        // Copied before the situation is set up, so that expiry or a stopped phone cannot take the
        // code away first.
        QString code = *flow.pin();
        // The trouble starts only now, once the code is shown: a phone stopped earlier would fail
        // the pair request and never reach the confirm.
        if (situation == QLatin1String("reject"))
            rig.api->pairing().setDecision(FakePhonePairingDecision::reject);
        else if (situation == QLatin1String("expire"))
            rig.api->pairing().expire();
        else if (situation == QLatin1String("wrong code"))
            code = wrongCode(code);
        else
            rig.phone.stop();
        flow.confirm(code);
        // Waits for whichever outcome comes. This relies on confirm() entering the approval step
        // before it returns; otherwise the condition would hold at once and the events below would
        // be too few.
        QTRY_VERIFY(!flow.isAwaitingApproval());
        QVERIFY(sameEvents(rig.events,
                           codeShown + QStringList{"pairingStep=awaitingApproval"} + expected));
        QVERIFY(rig.trustStore->trustedDevices().isEmpty());
        QVERIFY(!state.isConnecting());
    }

    void requestOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected");
        // Every request the phone sees, in order; empty when the connection
        // that follows goes on asking.
        QTest::addColumn<QStringList>("phoneSaw");
        const QStringList started{"pairingDevice=Test Phone", "pairingStep=requesting"};
        const QStringList infoAndPairRequest{"/api/v2/info", "/api/v2/pair-request"};
        // Expected twice, as the pairing error and as the status line; the "old app" situation
        // supplies the v0.1.0.
        const QString tooOld = QStringLiteral(
            "The Android app (v0.1.0) is outdated. Please update to v0.2.0 or later.");
        // The version is checked on the info reply, so the phone must never see a pair request.
        QTest::newRow("phone app too old")
            << "old app"
            << started + QStringList{"pairingStep=idle", "pairingError=" + tooOld,
                                     "status=" + tooOld}
            << QStringList{"/api/v2/info"};
        // The phone's own message, "Try later", is carried into the error.
        QTest::newRow("locked out") << "locked out"
                                    << started + QStringList{"pairingError=Locked out: Try later",
                                                             "pairingStep=idle"}
                                    << infoAndPairRequest;
        // A timeout is treated as a connection problem too: besides the pairing error it raises a
        // connection error and holds the phone off for 15 seconds.
        QTest::newRow("pair request unanswered")
            << "stall"
            << started +
                   QStringList{"pairingError=" + UrlError(UrlErrorCode::timedOut).description(),
                               "pairingStep=idle", "connectionError=timeout Test Phone",
                               "cooldown=phone +15s"}
            << infoAndPairRequest;
        // Goes straight from the phone's answer to connecting, with no code and no new trust. The
        // empty last column ends the test before the list of requests is compared.
        QTest::newRow("already paired and trusted here")
            << "already paired, known"
            << started +
                   QStringList{"log: Already paired — connecting directly", "pairingStep=idle",
                               "isConnecting=true", "connectingDeviceId=phone"} +
                   connected
            << QStringList{};
        // The phone still lists this computer, which no longer trusts it:
        // one error that says what to do, and no connection (whose trust
        // check could only fail and raise the interception alert).
        const QStringList refused =
            started + QStringList{
                          "log: Already paired on the phone, not trusted here — not connecting",
                          "pairingError=Test Phone still has this computer among its paired "
                          "devices, but this computer does not trust it. On the phone, remove "
                          "this computer from the paired devices, then pair again.",
                          "pairingStep=idle",
                      };
        // Has no branch of its own in the test: the rig's phone trusts this computer from the
        // start and gives this answer unprompted.
        QTest::newRow("already paired, naming its certificate, unknown here")
            << "already paired, unknown" << refused << infoAndPairRequest;
        QTest::newRow("already paired, naming nothing, unknown here")
            << "already paired, bare, unknown" << refused << infoAndPairRequest;
    }
    // The phone's word "already paired" stores nothing: only a connection
    // whose handshake certificate is already trusted goes ahead.
    void requestOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, phoneSaw);
        ConnectionRig rig;
        QVERIFY(rig.started);
        // These two messages are recorded as events with "log: " in front, which lets the expected
        // lists place them among the changes.
        rig.watchedLogs = {QStringLiteral("Already paired — connecting directly"),
                           QStringLiteral(
                               "Already paired on the phone, not trusted here — not connecting")};
        ConnectionState::Options options = rig.options();
        // Must be set before the state is made. It lets the stalled pair request time out quickly.
        options.connectionTimeout = 300ms;
        ConnectionState &state = rig.make(options);
        PairingFlow &flow = state.pairing();
        if (situation == QLatin1String("old app")) {
            // Changes the version in a copy of the phone's details and leaves the rest as it was.
            FakePhoneDeviceInfo info = rig.api->deviceInfo();
            info.appVersion = QStringLiteral("0.1.0");
            rig.api->setDeviceInfo(info);
        } else if (situation == QLatin1String("locked out")) {
            rig.api->pairing().queueRequestReply(
                200, {{"status", "locked_out"}, {"message", "Try later"}});
        } else if (situation == QLatin1String("stall")) {
            FakePhoneFault stall;
            stall.stall = true;
            rig.api->addFault(QStringLiteral("/api/v2/pair-request"), stall);
        } else if (situation == QLatin1String("already paired, known")) {
            // Both halves are needed: the phone says "already paired", and its certificate is in
            // this computer's trust store.
            rig.api->pairing().queueRequestReply(200, {{"status", "already_paired"}});
            rig.trustPhone(rig.phone.fingerprint());
        } else if (situation == QLatin1String("already paired, bare, unknown")) {
            rig.api->pairing().queueRequestReply(200, {{"status", "already_paired"}});
        }
        // Otherwise the phone answers as it does to a computer it trusts:
        // "already_paired" with its own certificate's fingerprint.
        const qsizetype trustedBefore = rig.trustStore->trustedDevices().size();
        // Drops what the setup itself recorded, such as the trust added above, so that the
        // comparison starts at pair().
        rig.events.clear();

        flow.pair(rig.device());
        // The rows end in different steps, so the number of events is the one sign of completion
        // they share; the contents are compared next.
        QTRY_COMPARE(rig.events.size(), expected.size());
        QVERIFY(sameEvents(rig.events, expected));
        // Compared with the count before pairing, not with zero, because one row begins with a
        // trusted phone.
        QCOMPARE(rig.trustStore->trustedDevices().size(), trustedBefore);
        // One request also means that none was repeated after a lockout or a timeout.
        QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/pair-request")),
                 situation == QLatin1String("old app") ? 0 : 1);
        if (phoneSaw.isEmpty())
            return;
        QVERIFY(!state.isConnecting());
        QStringList saw;
        for (const FakePhoneRequest &request : rig.api->requests())
            saw.append(request.path);
        // The exact list shows that nothing followed the refusal, in particular no attempt to
        // connect.
        QCOMPARE(saw, phoneSaw);
    }

    // A cancelled request leaves no alert, hold or error behind, and a new
    // pairing starts clean.
    void cancelWhileRequestOutstanding()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();
        PairingFlow &flow = state.pairing();
        FakePhoneFault stall;
        stall.stall = true;
        rig.api->addFault(QStringLiteral("/api/v2/pair-request"), stall);

        flow.pair(rig.device());
        // The cancel must find the request already at the phone; sooner, it could stop the pairing
        // before anything was sent.
        QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/pair-request"), 10000));
        flow.cancel();
        QTRY_COMPARE(rig.api->pairing().cancels().size(), 1);
        // The stall was used up by the first request, so this one is answered and brings a code.
        flow.pair(rig.device());
        QTRY_VERIFY(flow.isShowingCode());
        // No "pairingPin=none" here, because no code had arrived yet. The second start reports the
        // device again, as the cancel had cleared it.
        QVERIFY(sameEvents(rig.events,
                           QStringList{"pairingDevice=Test Phone", "pairingStep=requesting",
                                       "pairingStep=idle", "pairingDevice=none"} +
                               codeShown));
    }

    // Cancel while the phone's user decides: the sheet closes at once, the
    // phone is told, and the abandoned confirm neither stores trust nor
    // raises the rejection later; the next pairing completes normally.
    void cancelWhileWaitingForApproval()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();
        PairingFlow &flow = state.pairing();
        // Makes the phone keep the confirm open, as it would while its user is still deciding.
        rig.api->pairing().setDecision(FakePhonePairingDecision::hold);
        flow.pair(rig.device());
        QTRY_VERIFY(flow.isShowingCode());
        flow.confirm(*flow.pin());
        // Waits until the confirm is really held by the phone, so that the cancel leaves an open
        // request behind.
        QTRY_COMPARE(rig.api->pairing().heldCount(), 1);

        flow.cancel();
        const QStringList cancelled{"pairingStep=awaitingApproval", "pairingStep=idle",
                                    "pairingDevice=none", "pairingPin=none"};
        // Checked with no turn of the event loop after cancel(), so the flow must close before
        // that call returns and not wait for the phone.
        QVERIFY(sameEvents(rig.events, codeShown + cancelled));
        QTRY_COMPARE(rig.api->pairing().cancels().size(), 1);
        // The late "yes" for the abandoned confirm. If the flow still listened, "trusted=phone"
        // would turn up in the history compared at the end.
        rig.api->pairing().approve();
        // Without this the next confirm would be held as well and the second pairing would never
        // finish.
        rig.api->pairing().setDecision(FakePhonePairingDecision::accept);

        flow.pair(rig.device());
        QTRY_VERIFY(flow.isShowingCode());
        flow.confirm(*flow.pin());
        QTRY_VERIFY(state.isConnected());
        // The code's life is the same as before: no change to report.
        QStringList secondCode = codeShown;
        secondCode.removeAll(QStringLiteral("pairingExpiresIn=60"));
        QVERIFY(sameEvents(rig.events, codeShown + cancelled + secondCode +
                                           confirmedThenConnecting + connected));
        // The phone said yes twice, but only the second pairing may store trust.
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
    }

    void stepsNeverContradict_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected");
        // The expected list has no "pairingDevice", since the device is the same, and no stop at
        // idle between the two pairings.
        QTest::newRow("pair again after a rejection")
            << "rejected" << QStringList{"pairingPin=none", "pairingStep=requesting"};
        QTest::newRow("pair again while the phone decides")
            << "awaiting" << QStringList{"pairingPin=none", "pairingStep=requesting"};
        // The confirm must do nothing at all, hence the empty list.
        QTest::newRow("confirm with no code shown") << "failed" << QStringList{};
    }
    // A new pairing replaces whatever the last one left, and a confirm needs
    // a shown code: the flow is never both rejected and under way, never
    // waiting for the phone without a code, never asking with no code.
    void stepsNeverContradict()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        ConnectionRig rig;
        QVERIFY(rig.started);
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();
        PairingFlow &flow = state.pairing();
        if (situation == QLatin1String("failed")) {
            // A lockout brings the flow back to idle without ever showing a code, which is the
            // state this row needs.
            rig.api->pairing().queueRequestReply(
                200, {{"status", "locked_out"}, {"message", "Try later"}});
            flow.pair(rig.device());
            QTRY_COMPARE(flow.step(), PairingFlow::PairingStep::idle);
            rig.events.clear();
            // Any six digits will do: no code is shown that they could match.
            flow.confirm(QStringLiteral("123456"));
        } else {
            if (situation == QLatin1String("rejected"))
                rig.api->pairing().setDecision(FakePhonePairingDecision::reject);
            else
                rig.api->pairing().setDecision(FakePhonePairingDecision::hold);
            flow.pair(rig.device());
            QTRY_VERIFY(flow.isShowingCode());
            flow.confirm(*flow.pin());
            // Each situation has its own sign of being reached: the flow reports the rejection, or
            // the phone holds the confirm.
            if (situation == QLatin1String("rejected"))
                QTRY_VERIFY(flow.wasRejected());
            else
                QTRY_COMPARE(rig.api->pairing().heldCount(), 1);
            // Only what the second pair() causes is to be compared.
            rig.events.clear();
            flow.pair(rig.device());
            // The box of the earlier rejection closes after the new start.
            flow.acknowledgeRejection();
        }
        // For the two rows that pair again, these are the changes made before pair() returns; the
        // phone's answer is not in yet, so no code may be shown below.
        QVERIFY(sameEvents(rig.events, expected));
        QCOMPARE(flow.isInProgress(), situation != QLatin1String("failed"));
        QVERIFY(!flow.wasRejected());
        QVERIFY(!flow.isAwaitingApproval());
        QVERIFY(!flow.isShowingCode());
        // The single confirm is the one from the first pairing; the "failed" row must not have
        // sent any.
        QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/pair-confirm")),
                 situation == QLatin1String("failed") ? 0 : 1);
        // Only this row is carried to its end, to show that an old rejection and its late
        // acknowledgement do not hinder the new pairing.
        if (situation != QLatin1String("rejected"))
            return;

        // The new pairing runs its course as any other.
        rig.api->pairing().setDecision(FakePhonePairingDecision::accept);
        QTRY_VERIFY(flow.isShowingCode());
        // Must be read anew: this is the second pairing's code, and the first one was cleared when
        // it started.
        flow.confirm(*flow.pin());
        QTRY_VERIFY(state.isConnected());
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
    }
};

PD_TEST_MAIN(TestPairingFlow)
#include "tst_pairingflow.moc"
