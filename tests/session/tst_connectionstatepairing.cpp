/*
 * Runs a ConnectionState through pairings with a fake phone and compares the rig's event log with
 * an expected list of property changes. The constant lists hold the stretches of that log the
 * tests have in common, and each test joins them with what is particular to its case. A test
 * builds its own ConnectionRig, sets how the phone will answer, calls pair() and, once a code is
 * shown, may go on to confirmPairing() or cancelPairing(). Replies arrive through the event loop,
 * so the tests wait on a state, a count or a request before they compare.
 */
#include "testenvironment.h"
#include "tst_connectionstaterig.h"

#include <QJsonObject>
#include <QUuid>

// The pairing flow of the connection state against the fake phone's pairing
// API: the code, the confirm and its outcomes, the trust it stores and the
// connection that follows, and that a cancelled pairing stays cancelled.

namespace {

// What pair() logs up to the open entry sheet. The pin is listed without its digits, so one list
// serves whatever code a run produces.
const QStringList codeShown{
    "pairingDevice=Test Phone", "isPairingInProgress=true", "pairingPin=<code>",
    "pairingExpiresIn=60",      "showPinEntry=true",        "status=Verify PIN matches Test Phone",
};

// Starts with isConnecting=false, so it has to follow a list that raised isConnecting, either
// confirmedThenConnecting or the "already paired and trusted here" row.
const QStringList connected{
    "isConnecting=false",         "connectingDeviceId=none", "transferClient=pinned to phone",
    "connectedDevice=Test Phone", "appVersion=1.0.0",        "status=Connected to Test Phone",
};

// Trust is recorded before the sheet closes, and connecting starts only after the pairing state is
// cleared.
const QStringList confirmedThenConnecting{
    "waitingForApproval=true",
    "trusted=phone",
    "waitingForApproval=false",
    "showPinEntry=false",
    "isPairingInProgress=false",
    "pairingDevice=none",
    "isConnecting=true",
    "connectingDeviceId=phone",
    "status=Paired with Test Phone",
};

// Derives a code that is sure to differ from the given one but is still six digits: 000041 becomes
// 000042, and 999999 wraps to 000000. The zero padding keeps small results at full length.
QString wrongCode(const QString &code)
{
    return QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test runs the private slots. One ending in _data fills the table for the slot it is named
// after, which then runs once per row.
class TestConnectionStatePairing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pair → code → confirm → trusted → connected, with the certificate the
    // code was computed from as the one trusted.
    void pairsAndConnects()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        // Trust is taken away up front so that the isTrusted() check at the end can pass only
        // through this pairing.
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();

        state.pair(rig.device());
        QTRY_VERIFY(state.showPinEntry());
        // pairingPin() is dereferenced, so it must hold a value. The wait above ensures that,
        // because the pin is set before showPinEntry.
        state.confirmPairing(*state.pairingPin());
        QTRY_VERIFY(state.isConnected());
        QVERIFY(sameEvents(rig.events, codeShown + confirmedThenConnecting + connected));
        const QList<TrustStore::TrustedDevice> trusted = rig.trustStore->trustedDevices();
        QCOMPARE(trusted.size(), 1);
        QCOMPARE(trusted.first().alias, QStringLiteral("Test Phone"));
        QCOMPARE(trusted.first().platform, QStringLiteral("android"));
        QCOMPARE(trusted.first().pairedAt, ConnectionRig::fixedNow());
        // The id is not compared with a fixed value. QUuid::fromString() gives a null id for text
        // it cannot parse, so an empty or malformed id fails here.
        QVERIFY(!QUuid::fromString(trusted.first().deviceId).isNull());
        QVERIFY(rig.api->isTrusted(rig.computerFingerprint()));
    }

    // The situation string picks a branch in confirmOutcomes(). The expected list holds only what
    // comes after waitingForApproval=true, which the test puts in front itself.
    void confirmOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("rejected on the phone")
            << "reject"
            << QStringList{"waitingForApproval=false", "showPinEntry=false",
                           "isPairingInProgress=false", "showPairingRejected=true"};
        QTest::newRow("code expired")
            << "expire"
            << QStringList{"waitingForApproval=false", "showPinEntry=false",
                           "isPairingInProgress=false", "pairingError=PIN expired. Try again."};
        // Neither showPinEntry nor isPairingInProgress drops here, so another code can be entered
        // in the same pairing.
        QTest::newRow("wrong code: the sheet stays")
            << "wrong code"
            << QStringList{"waitingForApproval=false",
                           "pairingError=Invalid PIN. 2 attempts remaining."};
        // Losing the phone during the confirm gives the same events as a rejection.
        QTest::newRow("phone gone")
            << "stop"
            << QStringList{"waitingForApproval=false", "showPinEntry=false",
                           "isPairingInProgress=false", "showPairingRejected=true"};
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
        state.pair(rig.device());
        QTRY_VERIFY(state.showPinEntry());

        QString code = *state.pairingPin();
        // The phone's behaviour changes only after the code is shown, so the pair request itself
        // succeeds in each row. The last branch takes any other situation, so a new row needs its
        // own branch or it will stop the phone.
        if (situation == QLatin1String("reject"))
            rig.api->pairing().setDecision(FakePhonePairingDecision::reject);
        else if (situation == QLatin1String("expire"))
            rig.api->pairing().expire();
        else if (situation == QLatin1String("wrong code"))
            code = wrongCode(code);
        else
            rig.phone.stop();
        state.confirmPairing(code);
        // Relies on confirmPairing() raising waitingForApproval before it returns, or this would
        // pass at once. The events listed after waitingForApproval=false get no further wait, so
        // they must be emitted together with it.
        QTRY_VERIFY(!state.waitingForApproval());
        QVERIFY(
            sameEvents(rig.events, codeShown + QStringList{"waitingForApproval=true"} + expected));
        QVERIFY(rig.trustStore->trustedDevices().isEmpty());
        QVERIFY(!state.isConnecting());
    }

    // Unlike in confirmOutcomes_data(), each expected list here is the whole log from pair()
    // onwards.
    void requestOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected");
        const QStringList started{"pairingDevice=Test Phone", "isPairingInProgress=true"};
        const QString tooOld = QStringLiteral(
            "The Android app (v0.1.0) is outdated. Please update to v0.2.0 or later.");
        QTest::newRow("phone app too old")
            << "old app"
            << started + QStringList{"isPairingInProgress=false", "pairingError=" + tooOld,
                                     "status=" + tooOld};
        QTest::newRow("locked out") << "locked out"
                                    << started + QStringList{"pairingError=Locked out: Try later",
                                                             "isPairingInProgress=false"};
        // The error text is taken from UrlError itself, so the row follows any change in its
        // wording.
        QTest::newRow("pair request unanswered")
            << "stall"
            << started +
                   QStringList{"connectionError=timeout Test Phone",
                               "pairingError=" + UrlError(UrlErrorCode::timedOut).description(),
                               "isPairingInProgress=false", "cooldown=phone +15s"};
        QTest::newRow("already paired and trusted here")
            << "already paired, known"
            << started +
                   QStringList{"isConnecting=true", "connectingDeviceId=phone",
                               "isPairingInProgress=false"} +
                   connected;
        // A connection is still tried after the error, and it ends at the certificate check
        // because this row puts no fingerprint in the trust store.
        QTest::newRow("already paired but unknown here")
            << "already paired, unknown"
            << started + QStringList{
                             "pairingError=Test Phone says it is already paired, but this "
                             "computer does not trust it. Remove this computer from the paired "
                             "devices on the phone, then pair again.",
                             "isConnecting=true",
                             "connectingDeviceId=phone",
                             "isPairingInProgress=false",
                             "isConnecting=false",
                             "connectingDeviceId=none",
                             "connectionError=security Test Phone",
                             "status=⚠️ Security: Test Phone certificate not recognised — "
                             "possible MITM attack",
                         };
    }
    // The phone's word "already paired" stores nothing: only a connection
    // whose handshake certificate is already trusted goes ahead.
    void requestOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState::Options options = rig.options();
        // The stalled request ends only by timeout, and that must come well within the five
        // seconds QTRY_COMPARE waits by default.
        options.connectionTimeout = 300ms;
        ConnectionState &state = rig.make(options);
        if (situation == QLatin1String("old app")) {
            FakePhoneDeviceInfo info = rig.api->deviceInfo();
            info.appVersion = QStringLiteral("0.1.0");
            rig.api->setDeviceInfo(info);
        } else if (situation == QLatin1String("locked out")) {
            // The lockout comes with HTTP status 200, so it has to be read from the body. Its
            // message ends up in the expected "Locked out: Try later".
            rig.api->pairing().queueRequestReply(
                200, {{"status", "locked_out"}, {"message", "Try later"}});
        } else if (situation == QLatin1String("stall")) {
            FakePhoneFault stall;
            stall.stall = true;
            rig.api->addFault(QStringLiteral("/api/v2/pair-request"), stall);
        } else {
            // Both "already paired" rows get the same reply and differ only in whether the phone's
            // fingerprint is trusted here beforehand.
            rig.api->pairing().queueRequestReply(200, {{"status", "already_paired"}});
            if (situation == QLatin1String("already paired, known"))
                rig.trustPhone(rig.phone.fingerprint());
        }
        // Counted after the setup, since trustPhone() may have added a device. Clearing the log
        // likewise drops anything the setup recorded.
        const qsizetype trustedBefore = rig.trustStore->trustedDevices().size();
        rig.events.clear();

        state.pair(rig.device());
        // The rows end in different states, so the wait is on the number of events: four for the
        // lockout, five for the old app.
        QTRY_COMPARE(rig.events.size(), expected.size());
        QVERIFY(sameEvents(rig.events, expected));
        QCOMPARE(rig.trustStore->trustedDevices().size(), trustedBefore);
        // An outdated app is turned down before any pair request is sent. In the other rows a
        // count of one also shows that the request is not repeated.
        QCOMPARE(rig.api->requestCount(QStringLiteral("/api/v2/pair-request")),
                 situation == QLatin1String("old app") ? 0 : 1);
    }

    // A cancelled request leaves no alert, hold or error behind, and a new
    // pairing starts clean.
    void cancelWhileRequestOutstanding()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        rig.api->withdrawTrust();
        ConnectionState &state = rig.make();
        // The fault is not removed before the second pair(), which still gets its code, so the
        // test depends on the stall using itself up on the first request.
        FakePhoneFault stall;
        stall.stall = true;
        rig.api->addFault(QStringLiteral("/api/v2/pair-request"), stall);

        state.pair(rig.device());
        // Without this wait the cancel could come before the request has reached the phone, and
        // nothing would be outstanding.
        QVERIFY(rig.api->waitForRequest(QStringLiteral("/api/v2/pair-request"), 10000));
        state.cancelPairing();
        // Waiting for the phone to receive the cancel keeps it from arriving in the middle of the
        // second pairing.
        QTRY_COMPARE(rig.api->pairing().cancels().size(), 1);
        state.pair(rig.device());
        QTRY_VERIFY(state.showPinEntry());
        QVERIFY(sameEvents(rig.events,
                           QStringList{"pairingDevice=Test Phone", "isPairingInProgress=true",
                                       "isPairingInProgress=false", "pairingDevice=none"} +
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
        rig.api->pairing().setDecision(FakePhonePairingDecision::hold);
        state.pair(rig.device());
        QTRY_VERIFY(state.showPinEntry());
        state.confirmPairing(*state.pairingPin());
        // The confirm must be held at the phone before the cancel, or the later approve() would
        // have nothing to answer.
        QTRY_COMPARE(rig.api->pairing().heldCount(), 1);

        state.cancelPairing();
        // The log is compared straight after cancelPairing() with no wait, so these events must
        // all be emitted inside that call. The pin is cleared here because a code had been shown.
        const QStringList cancelled{"waitingForApproval=true",  "showPinEntry=false",
                                    "waitingForApproval=false", "isPairingInProgress=false",
                                    "pairingDevice=none",       "pairingPin=none"};
        QVERIFY(sameEvents(rig.events, codeShown + cancelled));
        QTRY_COMPARE(rig.api->pairing().cancels().size(), 1);
        // Answers the abandoned confirm with a late yes. The decision then changes to accept,
        // since the next confirm would otherwise be held as well.
        rig.api->pairing().approve();
        rig.api->pairing().setDecision(FakePhonePairingDecision::accept);

        state.pair(rig.device());
        QTRY_VERIFY(state.showPinEntry());
        state.confirmPairing(*state.pairingPin());
        QTRY_VERIFY(state.isConnected());
        // The code's life is the same as before: no change to report.
        QStringList secondCode = codeShown;
        secondCode.removeAll(QStringLiteral("pairingExpiresIn=60"));
        // Covers both pairings, so any effect of the late approval would show as an extra entry.
        // "trusted=phone" is expected once, from the second pairing.
        QVERIFY(sameEvents(rig.events, codeShown + cancelled + secondCode +
                                           confirmedThenConnecting + connected));
        QCOMPARE(rig.trustStore->trustedDevices().size(), 1);
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included after the class, or its
// meta-object code would be missing at link time.
PD_TEST_MAIN(TestConnectionStatePairing)
#include "tst_connectionstatepairing.moc"
