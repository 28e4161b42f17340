// The retry of failed items in both directions against the fake phone: the
// failed files arrive once the phone recovers, partial files are continued,
// and a file the user chose to keep is never overwritten.

#include "transfer/records/uploadpartrecords.h"

#include "everybatch.h"
#include "phonefixture.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using Choice = DirectTransferService::ConflictChoice;
using Status = TransferItem::Status;

namespace {

const QString phoneDest = QStringLiteral("/storage/emulated/0/Download");

QByteArray native(const TempFolder &folder, const QString &relative)
{
    return QFile::encodeName(folder.filePath(relative));
}

} // namespace

class TestRetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uploadsAfterRecovery();
    void downloadsAfterRecovery();
    void retryCutShortKeepsItsFilesFailed();
    void keptFileIsNeverOverwritten_data();
    void keptFileIsNeverOverwritten();
    void downloadChecksHoldInRetry_data();
    void downloadChecksHoldInRetry();
    void refusals();
};

// The connection breaks at the second file: it fails with the transport's
// reason and the files after it with "Connection lost". The retry passes
// over the skipped file, continues the second one from the ".part" file
// the phone holds and sends the others.
void TestRetry::uploadsAfterRecovery()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    const QStringList names{QStringLiteral("one.bin"), QStringLiteral("two.bin"),
                            QStringLiteral("three.bin"), QStringLiteral("four.bin")};
    TempFolder src;
    QList<QByteArray> paths;
    for (int i = 0; i < names.size(); ++i) {
        src.write(names[i], TempFolder::pattern(300000, quint32(i + 1)));
        paths.append(native(src, names[i]));
    }
    rig.storage().write(QStringLiteral("Download/one.bin"), "older");
    // What an earlier upload of the second file left, and its record as the
    // batch wrote it.
    const qint64 kept = 120000;
    rig.storage().write(QStringLiteral("Download/two.bin.part"),
                        TempFolder::pattern(300000, 2).left(kept));
    const std::optional<UploadPartRecord> started = UploadPartRecords::describe(
        UploadPartRecords::phoneOf(*rig.client()), phoneDest + QStringLiteral("/two.bin"),
        paths[1], 300000);
    QVERIFY(started);
    QVERIFY(!UploadPartRecords().remember(*started, QDateTime::currentDateTimeUtc()));
    ConflictAnswerer answerer(rig.service(), Choice::skip, true);
    // The phone goes away while it admits the second file.
    rig.api().dropNext(QStringLiteral("/api/v2/prepare-upload"), 0);

    rig.service().startUpload(paths, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());
    const QStringList states = rig.itemStates();
    QCOMPARE(states.size(), 4);
    QCOMPARE(states[0], QStringLiteral("one.bin:skipped"));
    QVERIFY2(states[1].startsWith(QStringLiteral("two.bin:failed:")) &&
                 !states[1].endsWith(QStringLiteral("Connection lost")),
             qPrintable(states[1]));
    QCOMPARE(states[2], QStringLiteral("three.bin:failed:Connection lost"));
    QCOMPARE(states[3], QStringLiteral("four.bin:failed:Connection lost"));
    QCOMPARE(rig.beacons().constLast(), QStringLiteral("upload-session/end {\"completed\":false}"));

    rig.service().retryFailed();
    QVERIFY(rig.service().isTransferring());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(
        rig.itemStates(),
        (QStringList{QStringLiteral("one.bin:skipped"), QStringLiteral("two.bin:completed"),
                     QStringLiteral("three.bin:completed"), QStringLiteral("four.bin:completed")}));
    QCOMPARE(rig.storage().read(QStringLiteral("Download/one.bin")), QByteArray("older"));
    for (int i = 1; i < names.size(); ++i)
        QCOMPARE(rig.storage().read(QStringLiteral("Download/") + names[i]),
                 TempFolder::pattern(300000, quint32(i + 1)));
    const FakePhoneUpload resumed = rig.api().uploads().constFirst();
    QCOMPARE(resumed.target, phoneDest + QStringLiteral("/two.bin"));
    QCOMPARE(resumed.resumeOffset, kept);
    // The retry's start beacon counts the whole list.
    QVERIFY(rig.beacons().contains(
        QStringLiteral("upload-session {\"fileCount\":4,\"totalBytes\":1200000}")));
    QCOMPARE(rig.beacons().constLast(), QStringLiteral("upload-session/end {\"completed\":true}"));
}

// The phone refuses one file; the retry fetches only that one, continuing
// the partial file on disk from its length.
void TestRetry::downloadsAfterRecovery()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    const QByteArray first = TempFolder::pattern(300000, 1);
    QList<TransferClient::FileEntry> files{
        rig.phoneFile(QStringLiteral("DCIM/a.bin"), first),
        rig.phoneFile(QStringLiteral("DCIM/sub/b.bin"), TempFolder::pattern(1000, 2))};
    rig.writeOwnPartial(QStringLiteral("dest/a.bin.part"), first.left(100000), files.first());
    rig.api().answerNext(QStringLiteral("/api/v2/download/*"), 500);

    rig.service().startDownload(files, rig.phoneRoot() + QStringLiteral("/DCIM"), rig.destination(),
                                rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.itemStates(), (QStringList{QStringLiteral("a.bin:failed:HTTP error 500"),
                                            QStringLiteral("b.bin:completed")}));

    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(rig.itemStates(),
             (QStringList{QStringLiteral("a.bin:completed"), QStringLiteral("b.bin:completed")}));
    QCOMPARE(rig.local().read(QStringLiteral("dest/a.bin")), first);
    QVERIFY(!rig.local().exists(QStringLiteral("dest/a.bin.part")));
    const QList<FakePhoneRequest> fetches =
        rig.api().requests(QStringLiteral("/api/v2/download/*"));
    QVERIFY(fetches.constLast().header("Range").startsWith("bytes=100000-"));
    // Only the retried file is announced.
    QVERIFY(rig.beacons().contains(
        QStringLiteral("download-session {\"fileCount\":1,\"totalBytes\":300000}")));
    QCOMPARE(rig.beacons().constLast(),
             QStringLiteral("download-session/end {\"completed\":true}"));
}

// The phone goes away during the batch and again during its retry: the
// files the retry had still to fetch are listed as failed, not left waiting
// where nobody sees them, and a later retry fetches them all.
void TestRetry::retryCutShortKeepsItsFilesFailed()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    QList<TransferClient::FileEntry> files;
    for (int i = 0; i < 4; ++i)
        files.append(rig.phoneFile(QStringLiteral("DCIM/f%1.bin").arg(i),
                                   TempFolder::pattern(50000, quint32(i + 1))));
    rig.api().dropNext(QStringLiteral("/api/v2/download/*"), 0, 2);

    rig.service().startDownload(files, rig.phoneRoot() + QStringLiteral("/DCIM"),
                                rig.destination(), rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.service().batch().failedCount(), 4);

    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());
    const QStringList states = rig.itemStates();
    QCOMPARE(states.size(), 4);
    for (const QString &state : states)
        QVERIFY2(state.contains(QStringLiteral(":failed:")), qPrintable(state));
    QCOMPARE(states[3], QStringLiteral("f3.bin:failed:Connection lost"));
    QCOMPARE(rig.service().batch().failedCount(), 4);

    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rig.local().read(QStringLiteral("dest/f%1.bin").arg(i)),
                 TempFolder::pattern(50000, quint32(i + 1)));
}

void TestRetry::keptFileIsNeverOverwritten_data()
{
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("applyToAll");
    QTest::addColumn<QByteArray>("existingAfter");
    QTest::addColumn<bool>("besideIt");
    QTest::newRow("keep both") << Choice::keepBoth << false << QByteArray("mine") << true;
    QTest::newRow("keep both for all") << Choice::keepBoth << true << QByteArray("mine") << true;
    QTest::newRow("replace") << Choice::replace << false << QByteArray("mine") << true;
    QTest::newRow("replace for all") << Choice::replace << true << QByteArray("phone") << false;
}

// The retry asks nothing: what exists at the target when the file is
// complete stays, unless the user chose to replace for the whole batch;
// the file then takes a free name beside it.
void TestRetry::keptFileIsNeverOverwritten()
{
    QFETCH(Choice, choice);
    QFETCH(bool, applyToAll);
    QFETCH(QByteArray, existingAfter);
    QFETCH(bool, besideIt);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    const TransferClient::FileEntry file = rig.phoneFile(QStringLiteral("a.txt"), "phone");
    rig.local().write(QStringLiteral("dest/a.txt"), "mine");
    ConflictAnswerer answerer(rig.service(), choice, applyToAll);
    rig.api().answerNext(QStringLiteral("/api/v2/download/*"), 500);

    rig.service().startDownload({file}, rig.phoneRoot(), rig.destination(), rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.service().batch().items().constFirst().status, Status::failed);
    QCOMPARE(rig.local().read(QStringLiteral("dest/a.txt")), QByteArray("mine"));

    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(rig.service().batch().items().constFirst().status, Status::completed);
    QCOMPARE(rig.local().read(QStringLiteral("dest/a.txt")), existingAfter);
    QCOMPARE(rig.local().exists(QStringLiteral("dest/a 2.txt")), besideIt);
    if (besideIt)
        QCOMPARE(rig.local().read(QStringLiteral("dest/a 2.txt")), QByteArray("phone"));
}

void TestRetry::downloadChecksHoldInRetry_data()
{
    QTest::addColumn<QString>("phonePath"); // below the phone root
    QTest::addColumn<QString>("basePath");  // below the phone root
    QTest::addColumn<qint64>("claimedSize");
    QTest::addColumn<QString>("absent"); // below the scratch folder
    QTest::newRow("parent folder in the path")
        << QStringLiteral("DCIM/../evil.txt") << QStringLiteral("DCIM") << qint64(4)
        << QStringLiteral("evil.txt");
    QTest::newRow("file shorter than listed") << QStringLiteral("short.bin") << QString()
                                              << qint64(8000) << QStringLiteral("dest/short.bin");
}

// The retry refuses what the download batch refuses: a target outside the
// destination, and a file that arrived short.
void TestRetry::downloadChecksHoldInRetry()
{
    QFETCH(QString, phonePath);
    QFETCH(QString, basePath);
    QFETCH(qint64, claimedSize);
    QFETCH(QString, absent);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    rig.storage().write(QDir::cleanPath(phonePath), "abcd");
    TransferClient::FileEntry entry;
    entry.name = phonePath.section(u'/', -1);
    entry.path = rig.phoneRoot() + u'/' + phonePath;
    entry.size = claimedSize;
    const QString base = basePath.isEmpty() ? rig.phoneRoot() : rig.phoneRoot() + u'/' + basePath;

    rig.service().startDownload({entry}, base, rig.destination(), rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.service().batch().items().constFirst().status, Status::failed);
    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());

    const TransferItem item = rig.service().batch().items().constFirst();
    QCOMPARE(item.status, Status::failed);
    QVERIFY(item.error && !item.error->isEmpty());
    QVERIFY(rig.logMessages().contains(QStringLiteral("Retry download failed")));
    QVERIFY(!rig.local().exists(absent));
    for (const QString &file : rig.local().files())
        QVERIFY2(file.startsWith(QStringLiteral("dest/")), qPrintable(file));
}

// A retry needs a finished batch with failed items and its client.
void TestRetry::refusals()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    rig.service().retryFailed();
    QCOMPARE(rig.logMessages().constLast(), QStringLiteral("retryFailed — nothing to retry"));

    const TransferClient::FileEntry file = rig.phoneFile(QStringLiteral("a.txt"), "a");
    rig.service().startDownload({file}, rig.phoneRoot(), rig.destination(), rig.client());
    QVERIFY(rig.service().isTransferring());
    const TransferBatch *const running = &rig.service().batch();
    const QList<TransferItem> items = running->items();
    rig.service().retryFailed();
    QCOMPARE(rig.logMessages().constLast(),
             QStringLiteral("retryFailed ignored — transfer already in progress"));
    QCOMPARE(&rig.service().batch(), running);
    QCOMPARE(running->items(), items);
    QVERIFY(rig.waitUntilIdle());
    rig.service().retryFailed();
    QCOMPARE(rig.logMessages().constLast(), QStringLiteral("retryFailed — nothing to retry"));
}

PD_TEST_MAIN(TestRetry)
#include "tst_retry.moc"
