// Upload batches against the fake phone: folder expansion, name cleaning,
// conflicts, resumption from the phone's ".part" file and the 409 back-off.

#include "transfer/records/uploadpartrecords.h"

#include "everybatch.h"
#include "phonefixture.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using Choice = DirectTransferService::ConflictChoice;
using Status = TransferItem::Status;

namespace {

const QString phoneDest = QStringLiteral("/storage/emulated/0/Download");

QByteArray native(const TempFolder &folder, const QString &relative)
{
    return QFile::encodeName(folder.filePath(relative));
}

QStringList filesOnPhone(PhoneFixture &rig)
{
    return rig.storage().files();
}

// The upload records of one test, in a folder of its own, and the rig's
// service made anew to keep them there.
struct OwnRecords
{
    explicit OwnRecords(PhoneFixture &rig, DirectTransferService::Options options = {})
    {
        options.uploadRecordsFolder = folder.path();
        rig.makeService(options);
    }

    // Records an upload of `localPath` to `remotePath` as the batch does
    // when the phone admits the file.
    bool add(PhoneFixture &rig, const QString &remotePath, const QByteArray &localPath,
             const QString &phone = {}) const
    {
        const std::optional<UploadPartRecord> record = UploadPartRecords::describe(
            phone.isEmpty() ? UploadPartRecords::phoneOf(*rig.client()) : phone, remotePath,
            localPath, QFileInfo(QFile::decodeName(localPath)).size());
        return record && !records.remember(*record, QDateTime::currentDateTimeUtc());
    }

    TempFolder folder;
    UploadPartRecords records{folder.path()};
};

} // namespace

class TestUploadBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderTreeKeepsStructureAndBytes();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
    void namesThatAreNotText();
    void conflictChoices_data();
    void conflictChoices();
    void partOnPhone_data();
    void partOnPhone();
    void foreignPartChoices_data();
    void foreignPartChoices();
    void recordFollowsTheUpload_data();
    void recordFollowsTheUpload();
    void cancelWhileAskingKeepsTheRecord();
    void backOffAfter409_data();
    void backOffAfter409();
    void cancelDuringBackOff();
    void refusedUploadShowsWhatThePhoneHolds_data();
    void refusedUploadShowsWhatThePhoneHolds();
    void emptySelectionStartsNothing();
    void preparationRefusesStartsAndYieldsToCancel();
    void sameTargetAgainIsAskedAbout_data();
    void sameTargetAgainIsAskedAbout();
    void asksAheadOncePerFile();
    void specialFilesAreLeftOut();
    void fileSwappedForAPipeFailsItsItem();
    void linksInFoldersAreLeftOut();
    void walkedPathSwappedForALinkFailsItsItem_data();
    void walkedPathSwappedForALinkFailsItsItem();
};

static void makePhoneDest(PhoneFixture &rig)
{
    QVERIFY(QDir(rig.storage().path()).mkpath(QStringLiteral("Download")));
}

void TestUploadBatch::folderTreeKeepsStructureAndBytes()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    const QByteArray photo = TempFolder::pattern(300000, 1);
    const QByteArray notes = TempFolder::pattern(10, 2);
    src.write(QStringLiteral("Trip/day 1/photo:1.jpg"), photo);
    src.write(QStringLiteral("Trip/notes.txt"), notes);
    src.write(QStringLiteral("Trip/.hidden"), "h");
    src.write(QStringLiteral("Trip/.secret/inner.txt"), "s");
    src.write(QStringLiteral(".env"), "chosen by itself");
    QVERIFY(QDir(src.path()).mkpath(QStringLiteral("Trip/empty")));
    // Links inside the folder are not followed, here one that would loop.
    QVERIFY(::symlink(".", native(src, QStringLiteral("Trip/loop"))) == 0);

    rig.service().startUpload({native(src, QStringLiteral("Trip/")),
                               native(src, QStringLiteral(".env")),
                               native(src, QStringLiteral("gone.txt"))},
                              phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(filesOnPhone(rig), (QStringList{QStringLiteral("Download/.env"),
                                             QStringLiteral("Download/Trip/day 1/photo-1.jpg"),
                                             QStringLiteral("Download/Trip/notes.txt")}));
    QCOMPARE(rig.storage().read(QStringLiteral("Download/Trip/day 1/photo-1.jpg")), photo);
    QCOMPARE(rig.storage().read(QStringLiteral("Download/Trip/notes.txt")), notes);

    qint64 total = 0;
    for (const TransferItem &item : rig.service().batch().items()) {
        QCOMPARE(item.status, Status::completed);
        total += item.size;
        if (item.relativePath == u"Trip/day 1/photo-1.jpg") {
            // The computer's own name is what the lists show.
            QCOMPARE(item.fileName, QStringLiteral("photo:1.jpg"));
            QCOMPARE(item.remotePath, phoneDest + QStringLiteral("/Trip/day 1/photo-1.jpg"));
        }
    }
    QCOMPARE(total, qint64(photo.size() + notes.size() + 16));
    QCOMPARE(rig.beacons(),
             (QStringList{
                 QStringLiteral("upload-session {\"fileCount\":3,\"totalBytes\":%1}").arg(total),
                 QStringLiteral("upload-session/end {\"completed\":true}")}));
    // Each folder that holds files is asked for once, the destination never.
    QStringList made;
    for (const FakePhoneRequest &request : rig.api().requests(QStringLiteral("/api/v2/mkdir")))
        made.append(QString::fromUtf8(request.body));
    made.sort();
    QCOMPARE(made, (QStringList{QStringLiteral("{\"path\":\"%1/Trip\"}").arg(phoneDest),
                                QStringLiteral("{\"path\":\"%1/Trip/day 1\"}").arg(phoneDest)}));
}

void TestUploadBatch::hostileNamesStayInside_data()
{
    QTest::addColumn<QString>("localName");
    QTest::addColumn<QString>("phoneName");
    QTest::newRow("dots after a space") << QStringLiteral(" ..") << QStringLiteral("unnamed");
    QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("unnamed");
    QTest::newRow("dot after a tab") << QStringLiteral("\t.") << QStringLiteral("unnamed");
    QTest::newRow("forbidden characters")
        << QStringLiteral("Notes: plan?.txt") << QStringLiteral("Notes- plan-.txt");
}

// A name that cleans to nothing or to a parent-folder name must not make
// the phone path the destination or its parent: "replace" would then delete
// that folder on the phone.
void TestUploadBatch::hostileNamesStayInside()
{
    QFETCH(QString, localName);
    QFETCH(QString, phoneName);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    rig.storage().write(QStringLiteral("Download/keep.txt"), "keep");
    rig.storage().write(QStringLiteral("Download/") + phoneName, "old");
    TempFolder src;
    const QByteArray content = TempFolder::pattern(5000, 7);
    src.write(localName, content);
    ConflictAnswerer answerer(rig.service(), Choice::replace, false);

    rig.service().startUpload({native(src, localName)}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(answerer.asked, QStringList{localName});
    QCOMPARE(rig.itemStates(), QStringList{localName + QStringLiteral(":completed")});
    QCOMPARE(rig.service().batch().items().constFirst().remotePath, phoneDest + u'/' + phoneName);
    QStringList expected{QStringLiteral("Download/keep.txt"),
                         QStringLiteral("Download/") + phoneName};
    expected.sort();
    QCOMPARE(filesOnPhone(rig), expected);
    QCOMPARE(rig.storage().read(QStringLiteral("Download/") + phoneName), content);
}

// Local paths travel as bytes: a folder above the chosen file whose name is
// not UTF-8 is no obstacle, while a name that would reach the phone is
// refused with a clear reason and the rest of the batch goes on.
void TestUploadBatch::namesThatAreNotText()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    const QByteArray oddFolder = QFile::encodeName(src.path()) + "/caf\xe9";
    QVERIFY(::mkdir(oddFolder.constData(), 0700) == 0);
    const QByteArray content = TempFolder::pattern(2000, 4);
    {
        const QByteArray path = oddFolder + "/ok.txt";
        FILE *file = std::fopen(path.constData(), "wb");
        QVERIFY(file);
        std::fwrite(content.constData(), 1, size_t(content.size()), file);
        std::fclose(file);
    }
    const QByteArray badName = QFile::encodeName(src.path()) + "/bad\xff.txt";
    {
        FILE *file = std::fopen(badName.constData(), "wb");
        QVERIFY(file);
        std::fputs("x", file);
        std::fclose(file);
    }

    rig.service().startUpload({oddFolder + "/ok.txt", badName, oddFolder}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    const QList<TransferItem> items = rig.service().batch().items();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].status, Status::completed);
    QCOMPARE(items[1].status, Status::failed);
    QVERIFY2(items[1].error && items[1].error->contains(u"UTF-8"), qPrintable(*items[1].error));
    // The chosen folder's own name is sent, so its file is refused too.
    QCOMPARE(items[2].status, Status::failed);
    QCOMPARE(filesOnPhone(rig), QStringList{QStringLiteral("Download/ok.txt")});
    QCOMPARE(rig.storage().read(QStringLiteral("Download/ok.txt")), content);
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/prepare-upload")), 1);
}

void TestUploadBatch::conflictChoices_data()
{
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("applyToAll");
    QTest::addColumn<QStringList>("phoneFiles"); // with their content after the batch
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("endCompleted");

    const QStringList both{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    QTest::newRow("replace") << Choice::replace << false
                             << QStringList{QStringLiteral("a 2.txt=taken"),
                                            QStringLiteral("a.txt=new a"),
                                            QStringLiteral("b.txt=new b")}
                             << QStringList{QStringLiteral("a.txt:completed"),
                                            QStringLiteral("b.txt:completed")}
                             << both << true;
    QTest::newRow("keep both, for all")
        << Choice::keepBoth << true
        << QStringList{QStringLiteral("a 2.txt=taken"), QStringLiteral("a 3.txt=new a"),
                       QStringLiteral("a.txt=old a"), QStringLiteral("b 2.txt=new b"),
                       QStringLiteral("b.txt=old b")}
        << QStringList{QStringLiteral("a 3.txt:completed"), QStringLiteral("b 2.txt:completed")}
        << QStringList{QStringLiteral("a.txt")} << true;
    QTest::newRow("skip") << Choice::skip << false
                          << QStringList{QStringLiteral("a 2.txt=taken"),
                                         QStringLiteral("a.txt=old a"),
                                         QStringLiteral("b.txt=old b")}
                          << QStringList{QStringLiteral("a.txt:skipped"),
                                         QStringLiteral("b.txt:skipped")}
                          << both << true;
}

void TestUploadBatch::conflictChoices()
{
    QFETCH(Choice, choice);
    QFETCH(bool, applyToAll);
    QFETCH(QStringList, phoneFiles);
    QFETCH(QStringList, states);
    QFETCH(QStringList, asked);
    QFETCH(bool, endCompleted);

    PhoneFixture rig;
    QVERIFY(rig.isValid());
    rig.storage().write(QStringLiteral("Download/a.txt"), "old a");
    rig.storage().write(QStringLiteral("Download/a 2.txt"), "taken");
    rig.storage().write(QStringLiteral("Download/b.txt"), "old b");
    TempFolder src;
    src.write(QStringLiteral("a.txt"), "new a");
    src.write(QStringLiteral("b.txt"), "new b");
    // Records of earlier uploads whose ".part" files are gone from the phone.
    const OwnRecords records(rig);
    QVERIFY(records.add(rig, phoneDest + QStringLiteral("/a.txt"),
                        native(src, QStringLiteral("a.txt"))));
    QVERIFY(records.add(rig, phoneDest + QStringLiteral("/b.txt"),
                        native(src, QStringLiteral("b.txt"))));
    ConflictAnswerer answerer(rig.service(), choice, applyToAll);

    rig.service().startUpload(
        {native(src, QStringLiteral("a.txt")), native(src, QStringLiteral("b.txt"))}, phoneDest,
        rig.client());
    QVERIFY(rig.waitUntilIdle());

    QStringList found;
    for (const QString &file : filesOnPhone(rig))
        found.append(file.mid(9) + u'=' + QString::fromUtf8(rig.storage().read(file)));
    QCOMPARE(found, phoneFiles);
    QCOMPARE(rig.itemStates(), states);
    QCOMPARE(answerer.asked, asked);
    QCOMPARE(rig.beacons().constLast(),
             QStringLiteral("upload-session/end {\"completed\":%1}")
                 .arg(endCompleted ? QStringLiteral("true") : QStringLiteral("false")));
    // Whatever the answer, no record outlives its ".part" file.
    QVERIFY(records.folder.files().isEmpty());
}

void TestUploadBatch::partOnPhone_data()
{
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<QString>("record"); // what the computer recorded for the ".part"
    QTest::addColumn<qint64>("expectedOffset");
    QTest::addColumn<bool>("asked");
    const qint64 size = 200000;
    const QString ours = QStringLiteral("ours");
    QTest::newRow("ours, one byte short") << size - 1 << ours << size - 1 << false;
    QTest::newRow("ours, half") << size / 2 << ours << size / 2 << false;
    QTest::newRow("ours, empty") << qint64(0) << ours << qint64(0) << false;
    QTest::newRow("ours, full size") << size << ours << qint64(0) << false;
    QTest::newRow("no record") << size / 2 << QStringLiteral("none") << qint64(0) << true;
    QTest::newRow("no record, empty") << qint64(0) << QStringLiteral("none") << qint64(0) << true;
    QTest::newRow("another phone's")
        << size / 2 << QStringLiteral("another phone") << qint64(0) << true;
    QTest::newRow("from an older version of the file")
        << size / 2 << QStringLiteral("older source") << qint64(0) << true;
    QTest::newRow("from another file of that name")
        << size / 2 << QStringLiteral("another source") << qint64(0) << true;
}

// Only a ".part" file that this computer began from the very same file is
// continued, at its size, with no question even where the target exists.
// Any other is put to the user like an existing file; "replace" removes it
// and sends the whole file.
void TestUploadBatch::partOnPhone()
{
    QFETCH(qint64, partSize);
    QFETCH(QString, record);
    QFETCH(qint64, expectedOffset);
    QFETCH(bool, asked);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    const OwnRecords records(rig);
    const QByteArray content = TempFolder::pattern(200000, 9);
    const bool ours = record == u"ours";
    // Another's remnant is not the start of this file: continuing it would
    // corrupt the file.
    rig.storage().write(QStringLiteral("Download/big.bin.part"),
                        ours ? content.left(partSize) : TempFolder::pattern(partSize, 77));
    if (expectedOffset > 0)
        rig.storage().write(QStringLiteral("Download/big.bin"), "an older copy");
    TempFolder src;
    const QByteArray local = native(src, QStringLiteral("big.bin"));
    src.write(QStringLiteral("big.bin"), content);
    const QString remote = phoneDest + QStringLiteral("/big.bin");
    if (ours || record == u"older source") {
        QVERIFY(records.add(rig, remote, local));
    } else if (record == u"another phone") {
        QVERIFY(records.add(rig, remote, local, QStringLiteral("https://127.0.0.1:1")));
    } else if (record == u"another source") {
        src.write(QStringLiteral("elsewhere/big.bin"), content);
        QVERIFY(records.add(rig, remote, native(src, QStringLiteral("elsewhere/big.bin"))));
    }
    if (record == u"older source") {
        QFile touched(src.filePath(QStringLiteral("big.bin")));
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
    }
    ConflictAnswerer answerer(rig.service(), Choice::replace, false);

    rig.service().startUpload({local}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(rig.itemStates(), QStringList{QStringLiteral("big.bin:completed")});
    QCOMPARE(answerer.asked, asked ? QStringList{QStringLiteral("big.bin")} : QStringList());
    QCOMPARE(rig.api().uploads().constLast().resumeOffset, expectedOffset);
    QCOMPARE(rig.api().uploads().constLast().bytesReceived, content.size() - expectedOffset);
    QCOMPARE(rig.storage().read(QStringLiteral("Download/big.bin")), content);
    QVERIFY(!rig.storage().exists(QStringLiteral("Download/big.bin.part")));
    // The phone's ".part" is removed only on the user's word.
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/delete")), asked ? 1 : 0);
    // The record goes with the finished file; another phone's stays.
    QVERIFY(!records.records.find(UploadPartRecords::phoneOf(*rig.client()), remote));
    QCOMPARE(records.folder.files().size(), record == u"another phone" ? 1 : 0);
}

void TestUploadBatch::foreignPartChoices_data()
{
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("phoneFiles"); // name=whose bytes, after the batch
    QTest::newRow("skip") << Choice::skip << QStringLiteral("up.bin:skipped")
                          << QStringList{QStringLiteral("up.bin.part=remnant")};
    QTest::newRow("replace") << Choice::replace << QStringLiteral("up.bin:completed")
                             << QStringList{QStringLiteral("up.bin=file")};
    QTest::newRow("keep both") << Choice::keepBoth << QStringLiteral("up 2.bin:completed")
                               << QStringList{QStringLiteral("up 2.bin=file"),
                                              QStringLiteral("up.bin.part=remnant")};
}

// Another program's unfinished upload under the file's ".part" name: each
// answer keeps what it says, and nothing ends up mixed.
void TestUploadBatch::foreignPartChoices()
{
    QFETCH(Choice, choice);
    QFETCH(QString, state);
    QFETCH(QStringList, phoneFiles);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    const OwnRecords records(rig);
    const QByteArray remnant = TempFolder::pattern(3000, 42);
    const QByteArray file = TempFolder::pattern(5000, 43);
    rig.storage().write(QStringLiteral("Download/up.bin.part"), remnant);
    TempFolder src;
    src.write(QStringLiteral("up.bin"), file);
    ConflictAnswerer answerer(rig.service(), choice, false);

    rig.service().startUpload({native(src, QStringLiteral("up.bin"))}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(answerer.asked, QStringList{QStringLiteral("up.bin")});
    QVERIFY(rig.logLines().contains(QStringLiteral(
        "info fileOps Partial file on phone not started here, asking user file=up.bin.part")));
    QCOMPARE(rig.itemStates(), QStringList{state});
    QStringList found;
    for (const QString &name : filesOnPhone(rig)) {
        const QByteArray content = rig.storage().read(name);
        found.append(name.mid(9) + u'=' +
                     (content == file      ? QStringLiteral("file")
                      : content == remnant ? QStringLiteral("remnant")
                                           : QStringLiteral("mixed")));
    }
    QCOMPARE(found, phoneFiles);
    QVERIFY(records.folder.files().isEmpty());
}

void TestUploadBatch::recordFollowsTheUpload_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<bool>("recordedBeforeSending");
    QTest::newRow("large: recorded before the bytes go")
        << qint64(300000) << qint64(100000) << true;
    // A file that leaves with the request head is recorded only when its
    // upload does not complete.
    QTest::newRow("small: recorded once it stops") << qint64(4000) << qint64(1000) << false;
}

// The record of an upload that stops stays with the ".part" file it leaves,
// lets a later batch continue it, and goes once the file is complete.
void TestUploadBatch::recordFollowsTheUpload()
{
    QFETCH(qint64, size);
    QFETCH(qint64, kept);
    QFETCH(bool, recordedBeforeSending);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    const OwnRecords records(rig);
    const QByteArray content = TempFolder::pattern(size, 5);
    TempFolder src;
    const QByteArray local = native(src, QStringLiteral("big.bin"));
    src.write(QStringLiteral("big.bin"), content);
    const QString remote = phoneDest + QStringLiteral("/big.bin");
    const QString phone = UploadPartRecords::phoneOf(*rig.client());
    FakePhoneFault stall;
    stall.stallAfterBytes = kept;
    rig.api().addFault(QStringLiteral("/api/v2/upload"), stall);

    rig.service().startUpload({local}, phoneDest, rig.client());
    QVERIFY(rig.api().waitForRequest(QStringLiteral("/api/v2/upload"), 20000));
    const std::optional<UploadPartRecord> current =
        UploadPartRecords::describe(phone, remote, local, content.size());
    QVERIFY(current);
    QTRY_COMPARE_WITH_TIMEOUT(
        QFileInfo(rig.storage().filePath(QStringLiteral("Download/big.bin.part"))).size(), kept,
        20000);
    QCOMPARE(records.records.matches(*current), recordedBeforeSending);
    rig.service().cancelTransfer();
    // The phone has let go of the stopped upload.
    QTRY_COMPARE_WITH_TIMEOUT(rig.api().uploads().size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(records.records.matches(*current), 20000);

    rig.service().startUpload({local}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.itemStates(), QStringList{QStringLiteral("big.bin:completed")});
    QCOMPARE(rig.api().uploads().constLast().resumeOffset, kept);
    QCOMPARE(rig.storage().read(QStringLiteral("Download/big.bin")), content);
    QVERIFY(records.folder.files().isEmpty());
}

// A cancel while the phone is asked about the file stops the batch there:
// the record of the file's own ".part" stays, and the next batch continues it.
void TestUploadBatch::cancelWhileAskingKeepsTheRecord()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    const OwnRecords records(rig);
    const QByteArray content = TempFolder::pattern(300000, 6);
    const qint64 kept = 100000;
    TempFolder src;
    src.write(QStringLiteral("big.bin"), content);
    const QByteArray local = native(src, QStringLiteral("big.bin"));
    const QString remote = phoneDest + QStringLiteral("/big.bin");
    rig.storage().write(QStringLiteral("Download/big.bin.part"), content.left(kept));
    QVERIFY(records.add(rig, remote, local));
    const std::optional<UploadPartRecord> own = UploadPartRecords::describe(
        UploadPartRecords::phoneOf(*rig.client()), remote, local, content.size());
    QVERIFY(own && records.records.matches(*own));
    FakePhoneFault stall;
    stall.stall = true;
    rig.api().addFault(QStringLiteral("/api/v2/check-files"), stall);

    rig.service().startUpload({local}, phoneDest, rig.client());
    QVERIFY(rig.api().waitForRequest(QStringLiteral("/api/v2/check-files"), 20000));
    rig.service().cancelTransfer();
    // The cancel's end beacon and the stopped batch's own.
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.beacons().count(QStringLiteral("upload-session/end {\"completed\":false}")), 2, 20000);
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/prepare-upload")), 0);
    QVERIFY(records.records.matches(*own));

    rig.service().startUpload({local}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.itemStates(), QStringList{QStringLiteral("big.bin:completed")});
    QCOMPARE(rig.api().uploads().constLast().resumeOffset, kept);
    QCOMPARE(rig.storage().read(QStringLiteral("Download/big.bin")), content);
}

void TestUploadBatch::backOffAfter409_data()
{
    QTest::addColumn<int>("conflicts");
    QTest::addColumn<QString>("firstState");
    QTest::newRow("five then success") << 5 << QStringLiteral("one.bin:completed");
    QTest::newRow("six in a row") << 6 << QStringLiteral("one.bin:failed");
}

// The phone's "busy" answer is met with growing waits and the same upload
// again on the same admission; the sixth answer fails the file and the
// batch goes on.
void TestUploadBatch::backOffAfter409()
{
    QFETCH(int, conflicts);
    QFETCH(QString, firstState);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    DirectTransferService::Options options;
    options.uploadBackoffStep = std::chrono::milliseconds(1);
    rig.makeService(options);
    TempFolder src;
    src.write(QStringLiteral("one.bin"), TempFolder::pattern(4000, 1));
    src.write(QStringLiteral("two.bin"), TempFolder::pattern(4000, 2));
    rig.api().answerNext(QStringLiteral("/api/v2/upload"), 409, conflicts);

    rig.service().startUpload(
        {native(src, QStringLiteral("one.bin")), native(src, QStringLiteral("two.bin"))}, phoneDest,
        rig.client());
    QVERIFY(rig.waitUntilIdle());

    const QStringList states = rig.itemStates();
    QVERIFY2(states.constFirst().startsWith(firstState), qPrintable(states.constFirst()));
    if (conflicts == 6)
        QVERIFY2(states.constFirst().contains(u"409"), qPrintable(states.constFirst()));
    QCOMPARE(states.constLast(), QStringLiteral("two.bin:completed"));
    QStringList attempts;
    for (const QString &line : rig.logLines()) {
        if (line.contains(u"Upload 409 conflict — backing off"))
            attempts.append(line.section(QStringLiteral("attempt="), 1).section(u' ', 0, 0));
    }
    QCOMPARE(attempts, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("4"), QStringLiteral("5")}));
    // One admission per file, whatever the number of attempts.
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/prepare-upload")), 2);
    // Every answer of the first file's upload, then the second file's.
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/upload")),
             (conflicts < 6 ? conflicts + 1 : 6) + 1);
}

// A cancel during the wait ends it at once: no further attempt, the item
// cancelled, and the batch still says goodbye to the phone.
void TestUploadBatch::cancelDuringBackOff()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    DirectTransferService::Options options;
    options.uploadBackoffStep = std::chrono::hours(1);
    rig.makeService(options);
    TempFolder src;
    src.write(QStringLiteral("one.bin"), TempFolder::pattern(4000, 1));
    rig.api().answerNext(QStringLiteral("/api/v2/upload"), 409, 1);

    rig.service().startUpload({native(src, QStringLiteral("one.bin"))}, phoneDest, rig.client());
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.logMessages().contains(QStringLiteral("Upload 409 conflict — backing off")), 20000);
    rig.service().cancelTransfer();
    QCOMPARE(rig.itemStates(), QStringList{QStringLiteral("one.bin:cancelled:Cancelled")});
    QVERIFY(!rig.service().isTransferring());

    // The cancel's beacon and the stopped batch's own.
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.beacons().count(QStringLiteral("upload-session/end {\"completed\":false}")), 2, 20000);
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/upload")), 1);
    QCOMPARE(rig.itemStates(), QStringList{QStringLiteral("one.bin:cancelled:Cancelled")});
    QVERIFY(!rig.storage().exists(QStringLiteral("Download/one.bin")));
}

void TestUploadBatch::refusedUploadShowsWhatThePhoneHolds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("partSize"); // this computer's ".part" on the phone before
    // A small file leaves whole with the request head: every byte was sent,
    // none was kept.
    QTest::newRow("small, 500") << 500 << qint64(40000) << qint64(0);
    QTest::newRow("small, 401") << 401 << qint64(40000) << qint64(0);
    QTest::newRow("resumed, 500") << 500 << qint64(200000) << qint64(120000);
}

// An upload the phone refused shows the bytes the phone holds of it, not
// the bytes that left this computer.
void TestUploadBatch::refusedUploadShowsWhatThePhoneHolds()
{
    QFETCH(int, status);
    QFETCH(qint64, size);
    QFETCH(qint64, partSize);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    const OwnRecords records(rig);
    const QByteArray content = TempFolder::pattern(size, 3);
    TempFolder src;
    const QByteArray local = native(src, QStringLiteral("one.bin"));
    src.write(QStringLiteral("one.bin"), content);
    if (partSize > 0) {
        rig.storage().write(QStringLiteral("Download/one.bin.part"), content.left(partSize));
        QVERIFY(records.add(rig, phoneDest + QStringLiteral("/one.bin"), local));
    }
    rig.api().answerNext(QStringLiteral("/api/v2/upload"), status, 1);

    rig.service().startUpload({local}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(rig.itemStates(),
             QStringList{QStringLiteral("one.bin:failed:HTTP error %1").arg(status)});
    QCOMPARE(rig.api().requestCount(QStringLiteral("/api/v2/upload")), 1);
    QCOMPARE(rig.service().batch().items().constFirst().bytesTransferred, partSize);
    if (partSize > 0) {
        QCOMPARE(rig.storage().read(QStringLiteral("Download/one.bin.part")),
                 content.left(partSize));
    }
}

// Nothing to send: a warning, and the last batch stays on show.
void TestUploadBatch::emptySelectionStartsNothing()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    TempFolder src;
    QVERIFY(QDir(src.path()).mkpath(QStringLiteral("Empty/sub")));
    src.write(QStringLiteral("Empty/.only-hidden"), "h");

    rig.service().startUpload(
        {native(src, QStringLiteral("Empty")), native(src, QStringLiteral("missing"))}, phoneDest,
        rig.client());
    // The folders are listed off the main thread meanwhile.
    QVERIFY(rig.service().isPreparing());
    QCOMPARE(rig.service().preparingCount(), 2);
    QVERIFY(rig.waitUntilIdle());

    QVERIFY(!rig.service().isTransferring());
    QCOMPARE(rig.service().preparingCount(), 0);
    QVERIFY(rig.service().batch().items().isEmpty());
    QVERIFY(rig.logMessages().contains(
        QStringLiteral("No files to upload (directories may be empty)")));
    QVERIFY(rig.beacons().isEmpty());
}

// While a selection is being listed, other starts are refused; a cancel
// ends the preparation, and the listing that finishes afterwards publishes
// nothing and starts nothing.
void TestUploadBatch::preparationRefusesStartsAndYieldsToCancel()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    src.write(QStringLiteral("first/a.txt"), "a");
    src.write(QStringLiteral("second.txt"), "second");
    DirectTransferService &service = rig.service();

    service.startUpload({native(src, QStringLiteral("first"))}, phoneDest, rig.client());
    QVERIFY(service.isPreparing());
    QCOMPARE(service.preparingCount(), 1);
    service.startUpload({native(src, QStringLiteral("second.txt"))}, phoneDest, rig.client());
    service.retryFailed();
    service.startDownload({rig.phoneFile(QStringLiteral("p.txt"), "p")}, rig.phoneRoot(),
                          rig.destination(), rig.client());
    QCOMPARE(rig.logMessages().count(u"startUpload ignored — transfer already in progress"), 1);
    QCOMPARE(rig.logMessages().count(u"retryFailed ignored — transfer already in progress"), 1);
    QCOMPARE(rig.logMessages().count(u"startDownload ignored — transfer already in progress"), 1);
    QVERIFY(!service.isTransferring());

    service.cancelTransfer();
    QVERIFY(!service.isPreparing());
    QCOMPARE(service.preparingCount(), 0);

    // A start after the cancel runs; the cancelled listing never shows up.
    // The batch is running before the preparation ends: never idle between.
    QList<bool> runningWhenPrepared;
    QObject::connect(&service, &DirectTransferService::isPreparingChanged, &service,
                     [&](bool preparing) {
                         if (!preparing)
                             runningWhenPrepared.append(service.isTransferring());
                     });
    service.startUpload({native(src, QStringLiteral("second.txt"))}, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(runningWhenPrepared, QList<bool>{true});
    QCOMPARE(rig.itemStates(), QStringList{QStringLiteral("second.txt:completed")});
    QCOMPARE(filesOnPhone(rig),
             (QStringList{QStringLiteral("Download/second.txt"), QStringLiteral("p.txt")}));
    QCOMPARE(rig.logMessages().count(u"Upload expanded"), 1);
}

void TestUploadBatch::sameTargetAgainIsAskedAbout_data()
{
    QTest::addColumn<QStringList>("chosen");     // local files, in order
    QTest::addColumn<QStringList>("onPhone");    // before the batch
    QTest::addColumn<QStringList>("asked");      // questions, in order
    QTest::addColumn<QStringList>("phoneFiles"); // name=content after the batch
    QTest::newRow("two chosen files of one name")
        << QStringList{QStringLiteral("x/same.txt"), QStringLiteral("y/same.txt")} << QStringList{}
        << QStringList{QStringLiteral("same.txt")}
        << QStringList{QStringLiteral("same 2.txt=y/same.txt"),
                       QStringLiteral("same.txt=x/same.txt")};
    QTest::newRow("a kept-both copy takes the next file's name")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("a 2.txt")}
        << QStringList{QStringLiteral("a.txt")}
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("a 2.txt")}
        << QStringList{QStringLiteral("a 2 2.txt=a 2.txt"), QStringLiteral("a 2.txt=a.txt"),
                       QStringLiteral("a.txt=on phone")};
    // The second file must neither continue the first as if it were its
    // start nor write over it: the phone writes a file through its ".part"
    // name.
    QTest::newRow("a file named like the next one's partial file")
        << QStringList{QStringLiteral("b.bin.part"), QStringLiteral("b.bin")} << QStringList{}
        << QStringList{QStringLiteral("b.bin")}
        << QStringList{QStringLiteral("b 2.bin=b.bin"), QStringLiteral("b.bin.part=b.bin.part")};
}

// The phone is asked about a file ahead of its turn; an answer that a file
// sent earlier in the same batch could have changed is asked again at the
// turn, so the batch never writes over what it has just sent, nor resumes
// from it.
void TestUploadBatch::sameTargetAgainIsAskedAbout()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, onPhone);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, phoneFiles);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    for (const QString &name : std::as_const(onPhone))
        rig.storage().write(QStringLiteral("Download/") + name, "on phone");
    TempFolder src;
    QList<QByteArray> paths;
    for (const QString &name : std::as_const(chosen)) {
        // Each later file is longer, so a resume from an earlier one would show.
        src.write(name, name.toUtf8() + '|' + QByteArray(100 * (paths.size() + 1), '-'));
        paths.append(native(src, name));
    }
    ConflictAnswerer answerer(rig.service(), Choice::keepBoth, false);

    rig.service().startUpload(paths, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(answerer.asked, asked);
    QStringList found;
    for (const QString &file : filesOnPhone(rig)) {
        const QByteArray content = rig.storage().read(file);
        const qsizetype bar = content.indexOf('|');
        // What came from a chosen file must be all of it.
        if (bar >= 0)
            QCOMPARE(content.size() - bar - 1,
                     100 * (chosen.indexOf(QString::fromUtf8(content.left(bar))) + 1));
        found.append(file.mid(9) + u'=' +
                     QString::fromUtf8(bar >= 0 ? content.left(bar) : content));
    }
    QCOMPARE(found, phoneFiles);
}

// Each file is asked about exactly once, a failed upload does not spoil the
// answer for the file after it, and nothing reaches the phone after the end
// beacon.
void TestUploadBatch::asksAheadOncePerFile()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    QList<QByteArray> paths;
    for (const QString &name : {QStringLiteral("1.bin"), QStringLiteral("2.bin"),
                                QStringLiteral("3.bin"), QStringLiteral("4.bin")}) {
        src.write(name, TempFolder::pattern(20000, paths.size() + 1));
        paths.append(native(src, name));
    }
    // What an earlier upload of the fourth file left.
    rig.storage().write(QStringLiteral("Download/4.bin.part"),
                        TempFolder::pattern(20000, 4).left(5000));
    const OwnRecords records(rig);
    QVERIFY(records.add(rig, phoneDest + QStringLiteral("/4.bin"), paths.constLast()));
    // The first upload fails with an answer that is not a lost connection.
    rig.api().answerNext(QStringLiteral("/api/v2/upload"), 500, 1);

    rig.service().startUpload(paths, phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QStringList states = rig.itemStates();
    QCOMPARE(states.size(), 4);
    QVERIFY2(states[0].startsWith(QStringLiteral("1.bin:failed")), qPrintable(states[0]));
    states.removeFirst();
    QCOMPARE(states,
             (QStringList{QStringLiteral("2.bin:completed"), QStringLiteral("3.bin:completed"),
                          QStringLiteral("4.bin:completed")}));
    QStringList checked;
    for (const FakePhoneRequest &request :
         rig.api().requests(QStringLiteral("/api/v2/check-files")))
        checked.append(QString::fromUtf8(request.body).section(u'"', 7, 7));
    QCOMPARE(checked, (QStringList{QStringLiteral("1.bin"), QStringLiteral("2.bin"),
                                   QStringLiteral("3.bin"), QStringLiteral("4.bin")}));
    // The fourth continued the phone's partial file.
    QCOMPARE(rig.api().uploads().constLast().resumeOffset, 5000);
    QCOMPARE(rig.storage().read(QStringLiteral("Download/4.bin")), TempFolder::pattern(20000, 4));
    QCOMPARE(rig.api().requests().constLast().path, QStringLiteral("/api/v2/upload-session/end"));
}

// A pipe or socket in a chosen folder (or chosen itself) is not a file to
// send: reading a pipe waits for a writer that may never come. The batch
// sends the rest and counts what it left out.
void TestUploadBatch::specialFilesAreLeftOut()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    src.write(QStringLiteral("Trip/a.txt"), "alpha");
    src.write(QStringLiteral("Trip/sub/b.txt"), "beta");
    QCOMPARE(::mkfifo(native(src, QStringLiteral("Trip/pipe")), 0600), 0);
    QCOMPARE(::mkfifo(native(src, QStringLiteral("Trip/sub/pipe")), 0600), 0);
    QCOMPARE(::mkfifo(native(src, QStringLiteral("chosen-pipe")), 0600), 0);
    // A link to a pipe is left out as a link.
    QCOMPARE(::symlink("pipe", native(src, QStringLiteral("Trip/link-to-pipe"))), 0);

    rig.service().startUpload(
        {native(src, QStringLiteral("Trip")), native(src, QStringLiteral("chosen-pipe"))},
        phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(filesOnPhone(rig), (QStringList{QStringLiteral("Download/Trip/a.txt"),
                                             QStringLiteral("Download/Trip/sub/b.txt")}));
    QCOMPARE(rig.service().batch().items().size(), 2);
    QCOMPARE(rig.service().batch().completedCount(), 2);
    QCOMPARE(rig.service().batch().specialFilesLeftOut(), 3);
    QCOMPARE(rig.service().batch().linksLeftOut(), 1);
    QVERIFY(
        rig.logLines().contains(QStringLiteral("info transfer Special files left out count=3")));
}

// A file that became a pipe after the listing fails its item at once,
// without waiting for a writer; the next file still goes.
void TestUploadBatch::fileSwappedForAPipeFailsItsItem()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    src.write(QStringLiteral("first.txt"), "one");
    src.write(QStringLiteral("second.txt"), "two");
    const QByteArray first = native(src, QStringLiteral("first.txt"));
    const QByteArray second = native(src, QStringLiteral("second.txt"));
    QVERIFY(::unlink(first.constData()) == 0);
    QCOMPARE(::mkfifo(first.constData(), 0600), 0);
    rig.service().startUploadOfFiles({first, second},
                                     {QStringLiteral("first.txt"), QStringLiteral("second.txt")},
                                     phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.service().batch().items().at(0).status, Status::failed);
    QCOMPARE(rig.service().batch().items().at(1).status, Status::completed);
    QCOMPARE(filesOnPhone(rig), QStringList{QStringLiteral("Download/second.txt")});
}

// A link inside a chosen folder is left out, to a file or a folder alike:
// it could reach a key or a whole folder far outside what the user chose,
// sent under an innocent name. A link chosen by itself is the user's own
// pick: its target goes, under the link's name.
void TestUploadBatch::linksInFoldersAreLeftOut()
{
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    src.write(QStringLiteral("Trip/a.txt"), "alpha");
    src.write(QStringLiteral("home/.ssh/id_ed25519"), "private key");
    src.write(QStringLiteral("home/Documents/letter.txt"), "letter");
    QCOMPARE(::symlink(native(src, QStringLiteral("home/.ssh/id_ed25519")).constData(),
                       native(src, QStringLiteral("Trip/secret"))),
             0);
    QCOMPARE(::symlink("../home/Documents", native(src, QStringLiteral("Trip/docs"))), 0);
    QCOMPARE(::symlink("home/Documents/letter.txt", native(src, QStringLiteral("chosen.txt"))), 0);
    QCOMPARE(::symlink("home/Documents", native(src, QStringLiteral("Chosen folder"))), 0);

    rig.service().startUpload({native(src, QStringLiteral("Trip")),
                               native(src, QStringLiteral("chosen.txt")),
                               native(src, QStringLiteral("Chosen folder"))},
                              phoneDest, rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(filesOnPhone(rig), (QStringList{QStringLiteral("Download/Chosen folder/letter.txt"),
                                             QStringLiteral("Download/Trip/a.txt"),
                                             QStringLiteral("Download/chosen.txt")}));
    QCOMPARE(rig.storage().read(QStringLiteral("Download/chosen.txt")), QByteArray("letter"));
    QCOMPARE(rig.storage().read(QStringLiteral("Download/Chosen folder/letter.txt")),
             QByteArray("letter"));
    QCOMPARE(rig.service().batch().completedCount(), 3);
    QCOMPARE(rig.service().batch().linksLeftOut(), 2);
    QCOMPARE(rig.service().batch().specialFilesLeftOut(), 0);
    QVERIFY(rig.logLines().contains(QStringLiteral("info transfer Links left out count=2")));
}

void TestUploadBatch::walkedPathSwappedForALinkFailsItsItem_data()
{
    QTest::addColumn<QString>("swapped");

    QTest::newRow("the file") << QStringLiteral("Trip/sub/notes.txt");
    QTest::newRow("a folder on its way") << QStringLiteral("Trip/sub");
}

// A file listed in a folder that is replaced by a link (or whose folder is)
// before it is sent fails its item: the link is not followed. The folder the
// user chose may itself be reached through a link; the next file still goes.
void TestUploadBatch::walkedPathSwappedForALinkFailsItsItem()
{
    QFETCH(QString, swapped);
    PhoneFixture rig;
    QVERIFY(rig.isValid());
    makePhoneDest(rig);
    TempFolder src;
    src.write(QStringLiteral("Trip/sub/notes.txt"), "notes");
    src.write(QStringLiteral("Trip/b.txt"), "beta");
    src.write(QStringLiteral("elsewhere/sub/notes.txt"), "not chosen");
    QCOMPARE(::symlink("Trip", native(src, QStringLiteral("Chosen"))), 0);
    QVERIFY(QFileInfo(src.filePath(swapped)).isDir()
                ? QDir(src.filePath(swapped)).removeRecursively()
                : QFile::remove(src.filePath(swapped)));
    const QByteArray target =
        native(src, QStringLiteral("elsewhere/") + swapped.mid(swapped.indexOf(u'/') + 1));
    QCOMPARE(::symlink(target.constData(), native(src, swapped)), 0);

    // As the walk listed them, through the chosen link.
    rig.service().startUploadOfFiles(
        {native(src, QStringLiteral("Chosen/sub/notes.txt")),
         native(src, QStringLiteral("Chosen/b.txt"))},
        {QStringLiteral("Trip/sub/notes.txt"), QStringLiteral("Trip/b.txt")}, phoneDest,
        rig.client());
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(rig.itemStates(),
             (QStringList{QStringLiteral("notes.txt:failed:The file's path now runs through a "
                                         "symbolic link; it was not followed."),
                          QStringLiteral("b.txt:completed")}));
    QCOMPARE(filesOnPhone(rig), QStringList{QStringLiteral("Download/Trip/b.txt")});
}

PD_TEST_MAIN(TestUploadBatch)
#include "tst_uploadbatch.moc"
