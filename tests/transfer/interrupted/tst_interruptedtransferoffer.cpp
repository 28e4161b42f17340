/*
 * Runs an InterruptedTransferOffer through one connection to the fake phone, with three stored
 * records that differ in port and in the states of their files. The offer's signals go into the
 * same event log as the connection's status lines, so one list checks both content and order. The
 * records are written after the offer is built and before the phone is connected. Declining must
 * then remove the offered record and leave the other two on disk.
 */
#include "transfer/interrupted/interruptedtransferoffer.h"

#include "../session/tst_connectionstaterig.h"
#include "testenvironment.h"

// The question after a connection to the fake phone: which stored record of
// an interrupted folder transfer is offered, and what declining removes.

namespace {

// The first file takes `firstStatus` and the second starts as pending, so "completed" gives a half
// finished record. Each arg() fills the lowest marker left, so the calls must keep the order id,
// port, status.
QByteArray manifestJson(const QString &id, int port, const QString &firstStatus)
{
    return QStringLiteral(
               R"({"id":"%1","operationType":"folderPush","sourcePath":"/home/u/Trip",)"
               R"("destPath":"/storage/emulated/0/Download","deviceAddress":"127.0.0.1",)"
               R"("devicePort":%2,"createdAt":757382400,"files":[)"
               R"({"relativePath":"Trip/a.jpg","size":2048,"status":"%3"},)"
               R"({"relativePath":"Trip/b.jpg","size":4096,"status":"pending"}]})")
        .arg(id)
        .arg(port)
        .arg(firstStatus)
        .toUtf8();
}

// The offer's changes, in the connection's event log.
void record(ConnectionRig &rig, InterruptedTransferOffer &offer)
{
    // The lambdas hold references to both objects, so the rig must outlive the offer; the test
    // declares it first.
    QObject::connect(&offer, &InterruptedTransferOffer::pendingChanged, &offer, [&rig, &offer] {
        rig.events.append(QStringLiteral("pendingResume=") +
                          (offer.pending() ? offer.pending()->id : QStringLiteral("none")));
    });
    QObject::connect(&offer, &InterruptedTransferOffer::isAskingChanged, &offer, [&rig, &offer] {
        rig.events.append(QStringLiteral("showResumeDialog=") +
                          (offer.isAsking() ? QStringLiteral("true") : QStringLiteral("false")));
    });
}

} // namespace

class TestInterruptedTransferOffer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first incomplete record of the connected phone is offered; "Cancel"
    // removes that file alone.
    void interruptedTransferOfferedAndCancelled()
    {
        ConnectionRig rig;
        QVERIFY(rig.started);
        ConnectionState &state = rig.make();
        InterruptedTransferOffer offer(&state, {rig.folder.filePath(QStringLiteral("transfers"))});
        record(rig, offer);
        const int port = rig.phone.port();
        // With its only pending file turned into a skipped one, this record has nothing left to
        // move. It must not be offered although its port is the phone's.
        rig.folder.write(QStringLiteral("transfers/done.json"),
                         manifestJson(QStringLiteral("done"), port, QStringLiteral("completed"))
                             .replace("\"pending\"", "\"skipped\""));
        // Unfinished, but for the same address one port higher, so it belongs to another phone.
        rig.folder.write(
            QStringLiteral("transfers/elsewhere.json"),
            manifestJson(QStringLiteral("elsewhere"), port + 1, QStringLiteral("pending")));
        rig.folder.write(QStringLiteral("transfers/mine.json"),
                         manifestJson(QStringLiteral("mine"), port, QStringLiteral("completed")));

        // Without a pending record the answer removes nothing.
        offer.decline();
        // The empty list also shows that building the offer and writing the records announced
        // nothing.
        QVERIFY(sameEvents(rig.events, {}));

        // Clearing the log after this makes the index 8 below count from the connect alone.
        rig.trustPhone(rig.phone.fingerprint());
        rig.events.clear();
        state.connect(rig.device());
        QTRY_VERIFY(state.isConnected());
        // The first eight events belong to the connection itself. The pending record is announced
        // before the question, so a listener to the question already finds it.
        QVERIFY(sameEvents(rig.events.mid(8),
                           {
                               "pendingResume=mine",
                               "showResumeDialog=true",
                               "status=Found interrupted transfer: Send 'Trip' (1 of 2 files "
                               "completed, 0 skipped)",
                           }));
        rig.events.clear();
        offer.decline();
        QVERIFY(sameEvents(rig.events, {
                                           "status=Cancelled interrupted transfer",
                                           "pendingResume=none",
                                           "showResumeDialog=false",
                                       }));
        QVERIFY(!rig.folder.exists(QStringLiteral("transfers/mine.json")));
        QVERIFY(rig.folder.exists(QStringLiteral("transfers/elsewhere.json")));
        QVERIFY(rig.folder.exists(QStringLiteral("transfers/done.json")));
    }
};

PD_TEST_MAIN(TestInterruptedTransferOffer)
#include "tst_interruptedtransferoffer.moc"
