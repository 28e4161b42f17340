/*
 * Copies a two-file folder from a fake phone through a real DirectTransferService and checks, on
 * disk, the record FolderTransferRecord keeps of it. Each data row ends the first batch in its own
 * way: completion, cancelling, or one refused download. The stored manifest is read while the
 * batch runs and again after it ends, then compared with the states the row expects. Where a
 * record remains, a second run, either a resume or a fresh copy of the same folder, has to finish
 * the files and leave no record behind.
 */
#include "app/foldertransferrecord.h"
#include "app/interruptedtransferresume.h"
#include "session/transfermanifeststore.h"
#include "transfer/directtransferservice.h"

#include "../session/tst_connectionstaterig.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

// A folder copied from the fake phone has a stored record while its batch
// runs, so that a run killed mid-batch leaves one for the next connection;
// the record follows the batch's end.

namespace {

using Status = TransferManifest::FileStatus;

// Member order matters here: quiet comes first because the constructor hands it to the service and
// the record, and record comes last so that it is destroyed before the service whose raw pointer
// it was given.
struct RecordRig
{
    RecordRig()
    {
        rig.make();
        DirectTransferService::Options options;
        options.transferLog = quiet;
        options.fileOpsLog = quiet;
        options.uploadRecordsFolder = local.filePath(u"records"_qs);
        service = std::make_unique<DirectTransferService>(options);
        record = std::make_unique<FolderTransferRecord>(
            service.get(), FolderTransferRecord::Options{manifestFolder(), quiet});
    }

    QString manifestFolder() { return rig.folder.filePath(u"transfers"_qs); }

    // Builds a new store on each call, so the answer comes from the manifest folder and not from
    // anything the running record holds in memory.
    QList<TransferManifest> stored()
    {
        return TransferManifestStore(manifestFolder(), quiet).loadIncomplete();
    }

    // The spy is set up before the state is asked, and a batch that has already ended counts as
    // success. Otherwise the first change of isTransferring within 20 seconds is taken as the end.
    bool waitForEnd()
    {
        QSignalSpy transferring(service.get(), &DirectTransferService::isTransferringChanged);
        return service->isTransferring() ? transferring.wait(20000) : true;
    }

    const LogFunction quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    ConnectionRig rig;
    TempFolder local;
    std::unique_ptr<DirectTransferService> service;
    std::unique_ptr<FolderTransferRecord> record;
};

} // namespace

class TestFolderTransferRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The states in "kept" follow the order of the file list, so "failed" stands for Trip/a.txt
    // and "completed" for Trip/sub/b.txt.
    void recordFollowsTheBatch_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("kept"); // the files' states; empty: the record is gone
        QTest::newRow("every file arrives") << u"complete"_qs << QStringList{};
        QTest::newRow("the user cancels") << u"cancel"_qs << QStringList{};
        QTest::newRow("a file fails: kept, and resuming finishes it")
            << u"fail"_qs << QStringList{u"failed"_qs, u"completed"_qs};
        QTest::newRow("a file fails, then the folder is copied again: one record, then none")
            << u"fail, copy again"_qs << QStringList{u"failed"_qs, u"completed"_qs};
    }
    void recordFollowsTheBatch()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, kept);

        RecordRig r;
        QVERIFY(r.rig.started);
        r.rig.storage.write(u"Trip/a.txt"_qs, "aaaa");
        r.rig.storage.write(u"Trip/sub/b.txt"_qs, "bb");
        QVERIFY(r.rig.connectTrusted());
        const QString dest = r.local.filePath(u"dest"_qs);
        QVERIFY(QDir().mkpath(dest));
        QList<TransferClient::FileEntry> files;
        // The sizes must match the bytes written to the phone's storage above. The name is what
        // follows the last slash: "Trip/sub/b.txt" gives "b.txt".
        for (const auto &[relative, size] :
             QList<std::pair<QString, qint64>>{{u"Trip/a.txt"_qs, 4}, {u"Trip/sub/b.txt"_qs, 2}}) {
            TransferClient::FileEntry entry;
            entry.path = r.rig.api->phonePath(relative);
            entry.name = relative.mid(relative.lastIndexOf(u'/') + 1);
            entry.size = size;
            files << entry;
        }
        // Covers both failing rows. One download is answered with 500, and the rows expect it to
        // be the first file's while the second still arrives.
        if (ending.startsWith(u"fail"))
            r.rig.api->answerNext(u"/api/v2/download/*"_qs, 500);

        const auto &device = *r.rig.state->connectedDevice();
        const auto client = r.rig.state->transferClient();
        // The batch is started before the record is told of it. The base path is the phone's root,
        // not Trip, so the files land under dest/Trip and the record lists them as "Trip/...".
        const auto copyFolder = [&] {
            r.service->startDownload(files, r.rig.api->phonePath(QString()), dest, client);
            r.record->folderPullStarted(r.rig.api->phonePath(u"Trip"_qs), dest, device.address,
                                        device.port, r.rig.phone.fingerprint());
        };
        copyFolder();

        // While the batch runs, a kill would leave this record behind.
        QVERIFY(r.service->isTransferring());
        // The test has not waited on the event loop since the copy began, so the record must
        // already be on disk when folderPullStarted returns, with both files still pending.
        QList<TransferManifest> stored = r.stored();
        QCOMPARE(stored.size(), 1);
        const TransferManifest running = stored.first();
        QCOMPARE(running.operationType, TransferManifest::OperationType::folderPull);
        QCOMPARE(running.sourcePath, r.rig.api->phonePath(u"Trip"_qs));
        QCOMPARE(running.destPath, dest);
        QCOMPARE(running.deviceAddress, device.address);
        QCOMPARE(running.devicePort, device.port);
        QCOMPARE(running.fingerprint, std::optional<QString>(r.rig.phone.fingerprint()));
        QCOMPARE(running.files,
                 (QList<TransferManifest::FileEntry>{{u"Trip/a.txt"_qs, 4, Status::pending},
                                                     {u"Trip/sub/b.txt"_qs, 2, Status::pending}}));

        if (ending == u"cancel")
            r.service->cancelTransfer();
        QVERIFY(r.waitForEnd());
        stored = r.stored();
        // Looks at the folder itself, since loadIncomplete could pass over a leftover file that it
        // does not count as incomplete.
        if (kept.isEmpty()) {
            QVERIFY(QDir(r.manifestFolder()).entryList(QDir::Files).isEmpty());
            return;
        }
        QCOMPARE(stored.size(), 1);
        QStringList statuses;
        for (const auto &file : stored.first().files)
            statuses << TransferManifest::fileStatusText(file.status);
        QCOMPARE(statuses, kept);

        if (ending == u"fail, copy again") {
            // The file already there is skipped when the copy asks (answered
            // from the event loop, as the question's sheet would).
            QObject::connect(
                r.service.get(), &DirectTransferService::conflictFileNameChanged, r.service.get(),
                [&](const std::optional<QString> &name) {
                    // The signal carries an optional name, and only a present one is a question to
                    // answer.
                    if (name)
                        r.service->resolveConflict(DirectTransferService::ConflictChoice::skip,
                                                   true);
                },
                Qt::QueuedConnection);
            copyFolder();
            QCOMPARE(QDir(r.manifestFolder()).entryList(QDir::Files).size(), 1);
            // A different id shows that the second copy replaced the old record with its own
            // instead of carrying it on.
            QVERIFY(r.stored().first().id != stored.first().id);
            QVERIFY(r.waitForEnd());
            QCOMPARE(r.service->failedCount(), 0);
        } else {
            // The next connection's "Resume" moves what is left, then the record goes.
            InterruptedTransferResume resume(r.service.get(), {r.manifestFolder(), r.quiet});
            // Watching starts before resume() is called, so an early finish is not missed. An
            // empty optional from resume() means it reported no error.
            QSignalSpy finished(&resume, &InterruptedTransferResume::finished);
            QCOMPARE(resume.resume(stored.first(), device.address, device.port, client),
                     std::optional<QString>());
            QVERIFY(finished.wait(20000));
            QCOMPARE(finished.first().first().toBool(), true);
        }
        // Only the failing rows get here. By now b.txt has come from the first batch and a.txt
        // from the second run.
        QCOMPARE(r.local.read(u"dest/Trip/a.txt"_qs), QByteArray("aaaa"));
        QCOMPARE(r.local.read(u"dest/Trip/sub/b.txt"_qs), QByteArray("bb"));
        QVERIFY(QDir(r.manifestFolder()).entryList(QDir::Files).isEmpty());
    }
};

PD_TEST_MAIN(TestFolderTransferRecord)
#include "tst_foldertransferrecord.moc"
