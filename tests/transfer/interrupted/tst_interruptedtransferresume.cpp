/*
 * Hands stored manifests to InterruptedTransferResume and lets a real DirectTransferService move
 * the files to or from the fake phone. Most tests write the files, store the record, connect,
 * start listening for finished() and only then start the resume. They then compare the files that
 * arrived and whether the record is still on disk. Offer and resume work on the same manifest
 * folder, so a record offered by one is the record the other removes. Refusals come from a table
 * and must leave the batch, the phone and the record as they were.
 */
#include "transfer/directtransferservice.h"
#include "transfer/interrupted/interruptedtransferoffer.h"
#include "transfer/interrupted/interruptedtransferresume.h"

#include "../session/tst_connectionstaterig.h"
#include "stalledlisting.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

// "Resume" of an interrupted folder transfer against the fake phone: the
// unfinished files, and only they, go through the engine to the record's own
// phone; the record goes once they all arrived, and "Cancel" removes it.

namespace {

using Status = TransferManifest::FileStatus;

// Members are destroyed in reverse order: offer and resume hold plain pointers into the rig's
// state and the service, so they are declared after both and go first.
struct ResumeRig
{
    ResumeRig()
    {
        // The offer built below takes the rig's state, so the state has to be made before it.
        rig.make();
        DirectTransferService::Options options;
        const LogFunction quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {
        };
        options.transferLog = quiet;
        options.fileOpsLog = quiet;
        // Kept in the scratch folder, so that upload records of one test cannot reach another.
        options.uploadRecordsFolder = local.filePath(u"records"_qs);
        service = std::make_unique<DirectTransferService>(options);
        resume = std::make_unique<InterruptedTransferResume>(
            service.get(), InterruptedTransferResume::Options{manifestFolder(), quiet});
        offer = std::make_unique<InterruptedTransferOffer>(
            rig.state.get(), InterruptedTransferOffer::Options{manifestFolder()});
    }

    QString manifestFolder() { return rig.folder.filePath(u"transfers"_qs); }
    // The name comes from the id: "resume-1" is stored as transfers/resume-1.json.
    QString manifestFile(const QString &id) { return manifestFolder() + u'/' + id + u".json"; }

    // Describes a transfer with exactly the phone of this rig: address, port and fingerprint all
    // match. Tests for refusals start from this and spoil one value. The id is fixed, so storing a
    // second manifest in the same rig replaces the first.
    TransferManifest manifest(TransferManifest::OperationType type, const QString &source,
                              const QString &dest, QList<TransferManifest::FileEntry> files)
    {
        TransferManifest manifest;
        manifest.id = u"resume-1"_qs;
        manifest.operationType = type;
        manifest.sourcePath = source;
        manifest.destPath = dest;
        manifest.deviceAddress = u"127.0.0.1"_qs;
        manifest.devicePort = rig.phone.port();
        manifest.fingerprint = rig.phone.fingerprint();
        manifest.createdAt = ConnectionRig::fixedNow();
        manifest.files = std::move(files);
        return manifest;
    }

    // The file is closed when this returns, so the whole record is on disk before the caller
    // connects.
    void store(const TransferManifest &manifest)
    {
        QDir().mkpath(manifestFolder());
        QFile file(manifestFile(manifest.id));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(manifest.encode());
    }

    // `namedPhone`: the fingerprint of the phone the question named.
    std::optional<QString> start(const TransferManifest &manifest,
                                 const std::optional<QString> &namedPhone = std::nullopt)
    {
        // Call this only while connected, because the connected device is dereferenced without a
        // check. An empty result means the resume was accepted; otherwise it holds the reason for
        // the refusal.
        const auto &device = *rig.state->connectedDevice();
        return resume->resume(manifest, device.address, device.port, rig.state->transferClient(),
                              namedPhone);
    }

    ConnectionRig rig;
    TempFolder local;
    std::unique_ptr<DirectTransferService> service;
    std::unique_ptr<InterruptedTransferResume> resume;
    std::unique_ptr<InterruptedTransferOffer> offer;
};

} // namespace

// Each test builds its own ResumeRig, so phone, folders and records start afresh.
class TestInterruptedTransferResume : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Of three files, one is completed, one pending and one failed; the last two both count as
    // unfinished.
    void resumesAPushWithItsUnfinishedFiles()
    {
        ResumeRig r;
        QVERIFY(r.rig.started);
        // Present here although it is marked completed: its absence on the phone then shows that
        // the status kept it back, not a missing source.
        r.local.write(u"Trip/a.jpg"_qs, "a");
        r.local.write(u"Trip/b.jpg"_qs, "bb");
        r.local.write(u"Trip/sub/c.jpg"_qs, "ccc");
        // Only the destination exists beforehand; Trip and Trip/sub appear in the course of the
        // transfer.
        QVERIFY(QDir(r.rig.storage.path()).mkdir(u"Backup"_qs));
        const TransferManifest stored =
            r.manifest(TransferManifest::OperationType::folderPush, r.local.filePath(u"Trip"_qs),
                       r.rig.api->phonePath(u"Backup"_qs),
                       {{u"Trip/a.jpg"_qs, 1, Status::completed},
                        {u"Trip/b.jpg"_qs, 2, Status::pending},
                        {u"Trip/sub/c.jpg"_qs, 3, Status::failed}});
        r.store(stored);
        QVERIFY(r.rig.connectTrusted());
        // The question comes up through the event loop after connecting, so it is waited for.
        QTRY_VERIFY(r.offer->isAsking());
        QCOMPARE(r.offer->pending()->id, stored.id);

        // Listening starts before the resume does, so that an early signal cannot be missed.
        QSignalSpy finished(r.resume.get(), &InterruptedTransferResume::finished);
        QCOMPARE(r.start(*r.offer->pending()), std::optional<QString>());
        // Putting the question away only closes it: the pending record stays, unlike after
        // decline(), which drops the record and its file.
        r.offer->putAway();
        QVERIFY(!r.offer->isAsking());
        QVERIFY(r.offer->pending());
        // The record stays while the batch runs.
        QVERIFY(QFile::exists(r.manifestFile(stored.id)));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);

        // The relative path already begins with the source folder's name: Trip/b.jpg below Backup
        // becomes Backup/Trip/b.jpg.
        QCOMPARE(r.rig.storage.read(u"Backup/Trip/b.jpg"_qs), QByteArray("bb"));
        QCOMPARE(r.rig.storage.read(u"Backup/Trip/sub/c.jpg"_qs), QByteArray("ccc"));
        QVERIFY(!r.rig.storage.exists(u"Backup/Trip/a.jpg"_qs));
        // One upload each for the pending and the failed file.
        QCOMPARE(r.rig.api->uploads().size(), 2);
        QVERIFY(!QFile::exists(r.manifestFile(stored.id)));
    }

    // A record without a fingerprint goes to the phone the question named,
    // which is the one connected.
    void recordWithoutFingerprintResumesWithTheNamedPhone()
    {
        ResumeRig r;
        QVERIFY(r.rig.started);
        r.local.write(u"Trip/b.jpg"_qs, "bb");
        QVERIFY(QDir(r.rig.storage.path()).mkdir(u"Backup"_qs));
        TransferManifest stored = r.manifest(
            TransferManifest::OperationType::folderPush, r.local.filePath(u"Trip"_qs),
            r.rig.api->phonePath(u"Backup"_qs), {{u"Trip/b.jpg"_qs, 2, Status::pending}});
        // With no fingerprint in the record, only the named phone can tell whose transfer this is.
        stored.fingerprint.reset();
        r.store(stored);
        QVERIFY(r.rig.connectTrusted());
        QSignalSpy finished(r.resume.get(), &InterruptedTransferResume::finished);
        // The named fingerprint is that of the connected phone. Without it, or with another one,
        // the same record is refused, as the rows of refused_data() show.
        QCOMPARE(r.start(stored, r.rig.phone.fingerprint()), std::optional<QString>());
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(r.rig.storage.read(u"Backup/Trip/b.jpg"_qs), QByteArray("bb"));
    }

    void resumesAPullIntoItsFolder()
    {
        ResumeRig r;
        QVERIFY(r.rig.started);
        r.rig.storage.write(u"Trip/x.txt"_qs, "x");
        r.rig.storage.write(u"Trip/y.txt"_qs, "yy");
        // A pull writes to this computer, so its destination is a local folder, and it is made
        // before the resume.
        QVERIFY(QDir().mkpath(r.local.filePath(u"dest"_qs)));
        // Paths below the folder without its name count the same.
        const TransferManifest stored =
            r.manifest(TransferManifest::OperationType::folderPull,
                       r.rig.api->phonePath(u"Trip"_qs), r.local.filePath(u"dest"_qs),
                       {{u"x.txt"_qs, 1, Status::completed}, {u"y.txt"_qs, 2, Status::pending}});
        r.store(stored);
        QVERIFY(r.rig.connectTrusted());
        QSignalSpy finished(r.resume.get(), &InterruptedTransferResume::finished);
        QCOMPARE(r.start(stored), std::optional<QString>());
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);
        // The entry is plain y.txt, yet it lands in dest/Trip: the name of the source folder is
        // added when the path lacks it.
        QCOMPARE(r.local.read(u"dest/Trip/y.txt"_qs), QByteArray("yy"));
        // It lies on the phone but is marked completed, so it is not fetched again.
        QVERIFY(!r.local.exists(u"dest/Trip/x.txt"_qs));
        QVERIFY(!QFile::exists(r.manifestFile(stored.id)));
    }

    void anUnfinishedBatchKeepsTheRecordUntilARetryEndsIt()
    {
        ResumeRig r;
        QVERIFY(r.rig.started);
        r.local.write(u"Trip/b.jpg"_qs, "b");
        r.local.write(u"Trip/c.jpg"_qs, "c");
        QVERIFY(QDir(r.rig.storage.path()).mkdir(u"Backup"_qs));
        const TransferManifest stored = r.manifest(
            TransferManifest::OperationType::folderPush, r.local.filePath(u"Trip"_qs),
            r.rig.api->phonePath(u"Backup"_qs),
            {{u"Trip/b.jpg"_qs, 1, Status::pending}, {u"Trip/c.jpg"_qs, 1, Status::pending}});
        r.store(stored);
        QVERIFY(r.rig.connectTrusted());
        // The phone fails the first upload.
        r.rig.api->answerNext(u"/api/v2/upload"_qs, 500);
        QSignalSpy finished(r.resume.get(), &InterruptedTransferResume::finished);
        // Accepted all the same: the return value speaks only for the start, and the failed upload
        // shows later in finished().
        QCOMPARE(r.start(stored), std::optional<QString>());
        QVERIFY(finished.wait(20000));
        // The batch came to its end with one of its two files failed, which is reported as false.
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(r.service->batch().failedCount(), 1);
        QVERIFY(QFile::exists(r.manifestFile(stored.id)));
        // The record is still being watched, which is what ties a later retry to it.
        QCOMPARE(r.resume->watchedManifestId(), std::optional<QString>(stored.id));

        // The retry moves the rest: now the record goes.
        r.service->retryFailed();
        // This waits for a second signal on the same spy, so the new result is the last entry
        // while the first still holds false.
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.last().first().toBool(), true);
        QCOMPARE(r.rig.storage.read(u"Backup/Trip/b.jpg"_qs), QByteArray("b"));
        QCOMPARE(r.rig.storage.read(u"Backup/Trip/c.jpg"_qs), QByteArray("c"));
        QVERIFY(!QFile::exists(r.manifestFile(stored.id)));
        QCOMPARE(r.resume->watchedManifestId(), std::optional<QString>());
    }

    // `change` is either a keyword that refused() knows or, when it is none, a path that takes the
    // place of the file's relative path.
    void refused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another port") << u"port"_qs;
        QTest::newRow("another address") << u"address"_qs;
        QTest::newRow("another fingerprint") << u"fingerprint"_qs;
        // Only the address and port: whatever phone answers there now.
        QTest::newRow("no fingerprint, no phone named") << u"no fingerprint"_qs;
        QTest::newRow("no fingerprint, another phone named") << u"no fingerprint, other"_qs;
        // Begins inside the folder but climbs out: after Trip, the first ".." is back at its
        // parent and the second is one level above that.
        QTest::newRow("parent folder in a path") << u"Trip/../../.ssh/id_ed25519"_qs;
        QTest::newRow("absolute path") << u"/etc/passwd"_qs;
        QTest::newRow("empty component") << u"Trip//b.jpg"_qs;
        QTest::newRow("dot component") << u"./b.jpg"_qs;
        QTest::newRow("empty path") << u"empty"_qs;
        QTest::newRow("relative source folder") << u"source"_qs;
        QTest::newRow("relative destination") << u"dest"_qs;
        QTest::newRow("nothing unfinished") << u"done"_qs;
        // The manifest itself stays valid in this row; only the state of the service stands in the
        // way.
        QTest::newRow("batch running") << u"busy"_qs;
    }

    void refused()
    {
        QFETCH(QString, change);
        ResumeRig r;
        QVERIFY(r.rig.started);
        r.local.write(u"Trip/b.jpg"_qs, "b");
        TransferManifest manifest = r.manifest(
            TransferManifest::OperationType::folderPush, r.local.filePath(u"Trip"_qs),
            r.rig.api->phonePath(u"Backup"_qs), {{u"Trip/b.jpg"_qs, 1, Status::pending}});
        // The keywords are compared whole, except that the prefix covers both rows without a
        // fingerprint. What matches no keyword falls through to the last branch as a path.
        if (change == u"port")
            manifest.devicePort += 1;
        else if (change == u"address")
            manifest.deviceAddress = u"192.168.1.20"_qs;
        else if (change == u"fingerprint")
            manifest.fingerprint = QString(64, u'a');
        else if (change.startsWith(u"no fingerprint"))
            manifest.fingerprint.reset();
        else if (change == u"empty")
            manifest.files[0].relativePath.clear();
        else if (change == u"source")
            manifest.sourcePath = u"Trip"_qs;
        else if (change == u"dest")
            manifest.destPath = u"Backup"_qs;
        else if (change == u"done")
            manifest.files[0].status = Status::completed;
        else if (change != u"busy" && !change.startsWith(u"no fingerprint"))
            manifest.files[0].relativePath = change;
        // Stored after the change, so the record on disk equals the one handed to start().
        r.store(manifest);
        QVERIFY(r.rig.connectTrusted());
        // Needs the client of the connection, so it comes after connecting. The checks below hold
        // for this row too: a listing under way leaves the batch empty and isTransferring() false.
        if (change == u"busy")
            startStalledListing(*r.service, *r.rig.api, r.rig.state->transferClient());

        std::optional<QString> namedPhone;
        // Well formed but not the phone's fingerprint. The other rows name no phone at all.
        if (change == u"no fingerprint, other")
            namedPhone = QString(64, u'a');
        const std::optional<QString> reason = r.start(manifest, namedPhone);
        QVERIFY(reason.has_value());
        QVERIFY(r.service->batch().items().isEmpty());
        QVERIFY(!r.service->isTransferring());
        QVERIFY(r.rig.api->uploads().isEmpty());
        // The refusal comes before the phone is asked which files it already has.
        QCOMPARE(r.rig.api->requestCount(u"/api/v2/check-files"_qs), 0);
        // A refusal is no answer to the question, so the record stays for another attempt.
        QVERIFY(QFile::exists(r.manifestFile(manifest.id)));
    }

    void cancelRemovesTheRecord()
    {
        ResumeRig r;
        QVERIFY(r.rig.started);
        // The source file is not written, since declining does not need it.
        const TransferManifest stored = r.manifest(
            TransferManifest::OperationType::folderPush, r.local.filePath(u"Trip"_qs),
            r.rig.api->phonePath(u"Backup"_qs), {{u"Trip/b.jpg"_qs, 1, Status::pending}});
        r.store(stored);
        QVERIFY(r.rig.connectTrusted());
        QTRY_VERIFY(r.offer->isAsking());
        r.offer->decline();
        QVERIFY(!r.offer->isAsking());
        QVERIFY(!r.offer->pending());
        QVERIFY(!QFile::exists(r.manifestFile(stored.id)));
    }

    void relativePathProblem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << u"Trip/a.jpg"_qs << true;
        QTest::newRow("name only") << u"a.jpg"_qs << true;
        // Only a component that is exactly ".." leads upwards; a name that merely begins with dots
        // is allowed.
        QTest::newRow("dots in a name") << u"Trip/..a"_qs << true;
        QTest::newRow("parent") << u"../a"_qs << false;
        QTest::newRow("parent inside") << u"Trip/../a"_qs << false;
        QTest::newRow("absolute") << u"/a"_qs << false;
        // The slash leaves an empty last component, so there is no file name.
        QTest::newRow("trailing slash") << u"Trip/"_qs << false;
        // The literal keeps its full length of three characters, so the NUL reaches the check
        // instead of ending the string.
        QTest::newRow("NUL") << QStringLiteral("a\u0000b") << false;
    }

    void relativePathProblem()
    {
        QFETCH(QString, path);
        // An empty result means no problem, hence the negation before comparing with "safe".
        QTEST(!InterruptedTransferResume::relativePathProblem(path).has_value(), "safe");
    }
};

PD_TEST_MAIN(TestInterruptedTransferResume)
#include "tst_interruptedtransferresume.moc"
