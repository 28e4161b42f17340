// Faults of the phone and the network against whole batches: connections
// cut at seeded byte offsets in both directions, a phone that stalls,
// trickles or answers JSON that is broken or far too large, and a phone that
// presents another certificate in the middle of a batch. Each fault must
// give the item a clear error and cost no byte: the next batch or the retry
// continues from the ".part" file, and the file ends byte-identical.
//
// PD_FAULT_DROPS=<n> sets the number of cuts per direction (12 by default).

#include "everybatch.h"
#include "faultrig.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include "devices/pinnedcertdelegate.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

using Status = TransferItem::Status;

Q_DECLARE_METATYPE(FakePhoneFault)

namespace {

const QString downloadRoute = QStringLiteral("/api/v2/download/*");
const QString uploadRoute = QStringLiteral("/api/v2/upload");

int dropCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("PD_FAULT_DROPS", &ok);
    return ok && count > 0 ? count : 12;
}

// Bytes of `actual` that differ from `expected` or are missing: the bytes lost.
qint64 bytesLost(const QByteArray &expected, const QByteArray &actual)
{
    qint64 lost = qAbs(expected.size() - actual.size());
    for (qsizetype i = 0; i < qMin(expected.size(), actual.size()); ++i)
        lost += expected[i] != actual[i];
    return lost;
}

FakePhoneFault stallFault()
{
    FakePhoneFault fault;
    fault.stall = true;
    return fault;
}

FakePhoneFault stallAfter(qint64 bytes)
{
    FakePhoneFault fault;
    fault.stallAfterBytes = bytes;
    return fault;
}

FakePhoneFault trickle(qint64 bytes, int delayMs)
{
    FakePhoneFault fault;
    fault.trickleBytes = bytes;
    fault.trickleDelayMs = delayMs;
    return fault;
}

FakePhoneFault answer(int status, const QByteArray &body)
{
    FakePhoneFault fault;
    fault.status = status;
    fault.body = body;
    return fault;
}

} // namespace

class TestFaultInjection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void downloadSurvivesCutsAtSeededOffsets();
    void uploadSurvivesCutsAtSeededOffsets();
    void misbehavingPhone_data();
    void misbehavingPhone();
    void slowToAnswerAnUpload_data();
    void slowToAnswerAnUpload();
    void anotherCertificateMidBatch();
};

// Each round lets a seeded number of whole Range pieces through and cuts the
// next one at a seeded offset. Rounds alternate between the retry of the
// failed item and a new batch; both must continue from the ".part" file,
// which holds exactly the pieces that arrived whole.
void TestFaultInjection::downloadSurvivesCutsAtSeededOffsets()
{
    FaultRig rig;
    QVERIFY(rig.isValid());
    const int count = dropCount();
    const qint64 chunk = 16 * 1024;

    QRandomGenerator random(20261217);
    QList<int> wholePieces;
    QList<qint64> cuts;
    qint64 piecesBeforeLastCut = 0;
    for (int i = 0; i < count; ++i) {
        wholePieces.append(int(random.bounded(3)));
        cuts.append(random.bounded(chunk));
        piecesBeforeLastCut += wholePieces.last();
    }
    const QByteArray content = TempFolder::pattern((piecesBeforeLastCut + 2) * chunk + 777, 7);
    const TransferClient::FileEntry entry = rig.phoneFile(QStringLiteral("DCIM/clip.mp4"), content);
    const QString finalPath = rig.destinationFile(QStringLiteral("clip.mp4"));
    const QString partPath = finalPath + QStringLiteral(".part");
    const QStringList outsideBefore = FaultRig::listing(rig.local().path(), rig.destination());

    qint64 kept = 0;
    int survived = 0;
    for (int i = 0; i < count; ++i) {
        if (wholePieces[i] > 0)
            rig.api().addFault(downloadRoute, FakePhoneFault{}, wholePieces[i]);
        rig.api().dropNext(downloadRoute, cuts[i]);
        if (i % 2 == 1)
            rig.service().retryFailed();
        else
            rig.startDownload(entry);
        QVERIFY(rig.waitUntilIdle());
        QVERIFY2(rig.firstItemState().startsWith(QStringLiteral("failed: ")),
                 qPrintable(QStringLiteral("round %1: %2").arg(i).arg(rig.firstItemState())));
        QVERIFY2(!QFileInfo::exists(finalPath), "a partial file stands under the final name");
        kept += wholePieces[i] * chunk;
        QCOMPARE(qMax<qint64>(0, FaultRig::fileSize(partPath)), kept);
        QCOMPARE(rig.local().read(QStringLiteral("dest/clip.mp4.part")), content.left(kept));
        ++survived;
    }

    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.firstItemState(), QStringLiteral("completed"));
    const QByteArray arrived = rig.local().read(QStringLiteral("dest/clip.mp4"));
    qInfo("download: %d cuts injected, %d survived, %lld bytes lost", count, survived,
          bytesLost(content, arrived));
    QCOMPARE(FaultRig::fileSha256(finalPath),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QVERIFY(!QFileInfo::exists(partPath));
    QCOMPARE(FaultRig::listing(rig.destination()),
             QStringList{QStringLiteral("/clip.mp4 ") + QString::number(content.size())});
    QCOMPARE(FaultRig::listing(rig.local().path(), rig.destination()), outsideBefore);
}

// The phone keeps what came before each cut in its ".part" file; rounds
// alternate between the retry and a new batch, and both must continue it.
void TestFaultInjection::uploadSurvivesCutsAtSeededOffsets()
{
    FaultRig rig;
    QVERIFY(rig.isValid());
    const int count = dropCount();
    const qint64 maxCut = 16 * 1024;
    const QList<qint64> cuts = rig.api().dropAtSeededOffsets(uploadRoute, 1217, count, maxCut);
    QCOMPARE(cuts.size(), count);
    const QByteArray content = TempFolder::pattern(count * maxCut + 4321, 11);
    TempFolder source;
    const QString localPath = source.write(QStringLiteral("report.pdf"), content);
    const QStringList sourceBefore = FaultRig::listing(source.path());
    const QString finalPath = rig.phoneUploadFile(QStringLiteral("report.pdf"));
    const QString partPath = finalPath + QStringLiteral(".part");

    qint64 kept = 0;
    int survived = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 1)
            rig.service().retryFailed();
        else
            rig.startUpload(localPath);
        QVERIFY(rig.waitUntilIdle());
        QVERIFY2(rig.firstItemState().startsWith(QStringLiteral("failed: ")),
                 qPrintable(QStringLiteral("round %1: %2").arg(i).arg(rig.firstItemState())));
        QVERIFY2(!QFileInfo::exists(finalPath), "a partial file stands under the final name");
        kept += cuts[i];
        QCOMPARE(FaultRig::fileSize(partPath), kept);
        ++survived;
    }

    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.firstItemState(), QStringLiteral("completed"));
    const QByteArray arrived = rig.storage().read(QStringLiteral("Download/report.pdf"));
    qInfo("upload: %d cuts injected, %d survived, %lld bytes lost", count, survived,
          bytesLost(content, arrived));
    QCOMPARE(FaultRig::fileSha256(finalPath),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QVERIFY(!QFileInfo::exists(partPath));
    QCOMPARE(FaultRig::listing(source.path()), sourceBefore);
    QCOMPARE(FaultRig::listing(rig.local().path()), QStringList{QStringLiteral("/dest dir")});
}

// One misbehaviour per row, on one route: the item ends as the row says,
// the trust on both sides stays as it was, and once the phone behaves again
// the retry brings the file across intact.
void TestFaultInjection::misbehavingPhone_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("route");
    QTest::addColumn<FakePhoneFault>("fault");
    QTest::addColumn<QString>("outcome");

    const QString timedOut = QStringLiteral("failed: The request timed out.");
    QByteArray oversize = R"({"sessionId":"s","files":{},"padding":")";
    // Past the largest reply the client reads at all.
    oversize += QByteArray(65 * 1024 * 1024, 'a') + "\"}";

    QTest::newRow("download: silent before the reply")
        << false << downloadRoute << stallFault() << timedOut;
    QTest::newRow("download: silent in the middle of the body")
        << false << downloadRoute << stallAfter(5000) << timedOut;
    QTest::newRow("download: trickles")
        << false << downloadRoute << trickle(997, 1) << QStringLiteral("completed");
    QTest::newRow("download: server error")
        << false << downloadRoute << answer(500, {}) << QStringLiteral("failed: HTTP error 500");
    QTest::newRow("upload admission: silent")
        << true << QStringLiteral("/api/v2/prepare-upload") << stallFault() << timedOut;
    QTest::newRow("upload admission: malformed JSON")
        << true << QStringLiteral("/api/v2/prepare-upload") << answer(200, R"({"sessionId": )")
        << QStringLiteral("failed: The phone's reply could not be read: it is not valid JSON.");
    QTest::newRow("upload admission: JSON of the wrong shape")
        << true << QStringLiteral("/api/v2/prepare-upload")
        << answer(200, R"({"sessionId":[1,2],"files":"none"})")
        << QStringLiteral("failed: The phone's reply could not be read: ") + QChar(0x201C) +
               QStringLiteral("sessionId") + QChar(0x201D) + QStringLiteral(" has the wrong type.");
    QTest::newRow("upload admission: oversize JSON")
        << true << QStringLiteral("/api/v2/prepare-upload") << answer(200, oversize)
        << QStringLiteral("failed: The device's answer is larger than expected.");
    // A broken existence check only costs the resume: the file is sent whole.
    QTest::newRow("upload existence check: malformed JSON")
        << true << QStringLiteral("/api/v2/check-files") << answer(200, "[[[[")
        << QStringLiteral("completed");
}

void TestFaultInjection::misbehavingPhone()
{
    QFETCH(bool, upload);
    QFETCH(QString, route);
    QFETCH(FakePhoneFault, fault);
    QFETCH(QString, outcome);

    FaultRig::Settings settings;
    settings.idle = std::chrono::milliseconds(400);
    FaultRig rig(settings);
    QVERIFY(rig.isValid());
    const QByteArray content = TempFolder::pattern(96 * 1024 + 5, 3);
    TempFolder source;
    const QString localPath = source.write(QStringLiteral("photo.jpg"), content);
    const TransferClient::FileEntry entry =
        rig.phoneFile(QStringLiteral("DCIM/photo.jpg"), content);
    const QString finalPath = upload ? rig.phoneUploadFile(QStringLiteral("photo.jpg"))
                                     : rig.destinationFile(QStringLiteral("photo.jpg"));
    const QStringList trustedBefore = rig.api().trustedFingerprints();

    rig.api().addFault(route, fault, upload ? 1 : -1);
    if (upload)
        rig.startUpload(localPath);
    else
        rig.startDownload(entry);
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.firstItemState(), outcome);
    QCOMPARE(rig.api().trustedFingerprints(), trustedBefore);
    QCOMPARE(rig.client()->tlsDelegate()->expectedFingerprint(),
             std::optional<QString>(rig.phone().fingerprint()));
    if (outcome != u"completed") {
        QVERIFY2(!QFileInfo::exists(finalPath), "a partial file stands under the final name");
        rig.api().clearFaults();
        rig.service().retryFailed();
        QVERIFY(rig.waitUntilIdle());
        QCOMPARE(rig.firstItemState(), QStringLiteral("completed"));
    }
    QCOMPARE(FaultRig::fileSha256(finalPath),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    QVERIFY(!QFileInfo::exists(finalPath + QStringLiteral(".part")));
}

void TestFaultInjection::slowToAnswerAnUpload_data()
{
    QTest::addColumn<FakePhoneFault>("fault");
    QTest::addColumn<bool>("heartbeatAnswers");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<bool>("lost");

    const QString unanswered = QStringLiteral("failed: The phone did not answer in time");
    const QString completed = QStringLiteral("completed");
    // Longer than the idle limit of the phone's other requests, well within
    // the upload's own limits.
    FakePhoneFault late;
    late.answerDelayMs = 900;
    FakePhoneFault trickled;
    trickled.headLineDelayMs = 50;
    // Silent after the body for longer than the test runs.
    FakePhoneFault silent;
    silent.answerDelayMs = 600000;

    QTest::newRow("answers late") << late << true << QStringList{completed, completed} << false;
    QTest::newRow("trickles its head")
        << trickled << true << QStringList{unanswered, completed} << false;
    QTest::newRow("silent") << silent << true << QStringList{unanswered, completed} << false;
    QTest::newRow("silent, its heartbeat too")
        << silent << false << QStringList{unanswered, QStringLiteral("failed: Connection lost")}
        << true;
}

// A phone slow to answer an upload (a large file written out first, a busy
// phone). An answer later than the phone's other requests may take is
// waited for. A head sent a line at a time, which keeps the connection from
// going idle, is ended by the limit on the whole reply, and a silence by
// the upload's idle limit: the file then fails with its own reason, and the
// batch goes on while the phone answers its heartbeat. Only when the
// heartbeat goes unanswered too do the files after it read as a lost phone.
void TestFaultInjection::slowToAnswerAnUpload()
{
    QFETCH(FakePhoneFault, fault);
    QFETCH(bool, heartbeatAnswers);
    QFETCH(QStringList, states);
    QFETCH(bool, lost);

    FaultRig::Settings settings;
    settings.idle = std::chrono::milliseconds(400);
    settings.uploadIdle = std::chrono::milliseconds(1200);
    settings.uploadReplyLimit = std::chrono::milliseconds(1500);
    FaultRig rig(settings);
    QVERIFY(rig.isValid());
    TempFolder source;
    const QList<QByteArray> paths{
        QFile::encodeName(
            source.write(QStringLiteral("first.mov"), TempFolder::pattern(96 * 1024 + 5, 1))),
        QFile::encodeName(
            source.write(QStringLiteral("second.jpg"), TempFolder::pattern(40000, 2)))};
    rig.api().addFault(uploadRoute, fault);
    if (!heartbeatAnswers)
        rig.api().addFault(QStringLiteral("/api/v2/info"), stallFault(), -1);

    rig.service().startUpload(paths, rig.phoneUploadFolder(), rig.client());
    QVERIFY(rig.waitUntilIdle());
    QStringList seen;
    for (const TransferItem &item : rig.service().batch().items())
        seen.append(TransferItem::statusText(item.status) +
                    (item.error ? QStringLiteral(": ") + *item.error : QString()));
    QCOMPARE(seen, states);
    QCOMPARE(rig.service().batch().lostConnection(), lost);
    if (heartbeatAnswers) {
        QCOMPARE(rig.storage().read(QStringLiteral("Download/second.jpg")),
                 TempFolder::pattern(40000, 2));
    }
}

// The first file arrives; then the phone presents another certificate, and
// the cut of the second file's connection makes the client meet it. The
// second file must fail on the certificate, keep only the bytes that came
// from the real phone, and neither side may change whom it trusts.
void TestFaultInjection::anotherCertificateMidBatch()
{
    FaultRig rig;
    QVERIFY(rig.isValid());
    const QByteArray first = TempFolder::pattern(40000, 21);
    const QByteArray second = TempFolder::pattern(90000, 22);
    const TransferClient::FileEntry firstEntry =
        rig.phoneFile(QStringLiteral("DCIM/first.jpg"), first);
    const TransferClient::FileEntry secondEntry =
        rig.phoneFile(QStringLiteral("DCIM/second.jpg"), second);
    const QString pin = rig.phone().fingerprint();
    const QStringList trustedBefore = rig.api().trustedFingerprints();

    const QString secondRoute = QStringLiteral("/api/v2/download/") + secondEntry.path;
    rig.api().addFault(secondRoute, FakePhoneFault{}, 1);
    rig.api().dropNext(secondRoute, 5000, -1);
    QObject watcher;
    bool swapped = false;
    connectEveryBatch(rig.service(), &watcher, &TransferBatch::itemChanged, [&](int index) {
        if (index == 0 && !swapped &&
            rig.service().batch().items().value(0).status == Status::completed) {
            swapped = true;
            rig.phone().setIdentity(TestCertificates::makeIdentity(QStringLiteral("Impostor")));
        }
    });
    rig.service().startDownload({firstEntry, secondEntry},
                                rig.api().phonePath(QStringLiteral("DCIM")), rig.destination(),
                                rig.client());
    QVERIFY(rig.waitUntilIdle());
    QVERIFY(swapped);
    rig.api().clearFaults();
    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());

    const QList<TransferItem> items = rig.service().batch().items();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].status, Status::completed);
    QCOMPARE(items[1].status, Status::failed);
    // The user learns that the certificate changed, not that something was cancelled.
    QCOMPARE(items[1].error,
             std::optional<QString>(QStringLiteral("The phone's certificate has changed: it is "
                                                   "not the one this computer paired with.")));
    QVERIFY(rig.client()->tlsDelegate()->didDetectFingerprintMismatch());
    QCOMPARE(rig.client()->tlsDelegate()->expectedFingerprint(), std::optional<QString>(pin));
    QCOMPARE(rig.api().trustedFingerprints(), trustedBefore);
    QCOMPARE(rig.local().read(QStringLiteral("dest/first.jpg")), first);
    QVERIFY(!QFileInfo::exists(rig.destinationFile(QStringLiteral("second.jpg"))));
    const QByteArray kept = rig.local().read(QStringLiteral("dest/second.jpg.part"));
    QCOMPARE(kept, second.left(kept.size()));
}

PD_TEST_MAIN(TestFaultInjection)
#include "tst_faultinjection.moc"
