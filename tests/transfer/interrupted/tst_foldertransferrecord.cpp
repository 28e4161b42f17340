/*
 * Runs folder copies in both directions against the fake phone and reads the stored records at
 * fixed moments: as a batch starts, after it has ended, and after a resume or a second copy.
 * RecordRig joins the connection, the transfer service and the record that follows it. One test
 * walks through the ways a batch can end; the other holds a batch open on a conflict question
 * while a second connection tries to use the same record.
 */
#include "session/transfermanifeststore.h"
#include "transfer/directtransferservice.h"
#include "transfer/interrupted/foldertransferrecord.h"
#include "transfer/interrupted/interruptedtransferoffer.h"
#include "transfer/interrupted/interruptedtransferresume.h"

#include "../session/tst_connectionstaterig.h"
#include "everybatch.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

// A folder copied from the fake phone, or sent to it, has a stored record
// while its batch runs, so that a run killed mid-batch leaves one for the next connection;
// the record follows the batch's end.

namespace {

using Status = TransferManifest::FileStatus;

// Declaration order matters here: record is destroyed before the service it points to, and both go
// before the scratch folders and the connection rig.
struct RecordRig
{
    RecordRig()
    {
        rig.make();
        DirectTransferService::Options options;
        options.transferLog = quiet;
        options.fileOpsLog = quiet;
        // Upload records get a folder of their own, apart from manifestFolder(), so the checks
        // that the manifest folder is empty are about folder records alone.
        options.uploadRecordsFolder = local.filePath(u"records"_qs);
        service = std::make_unique<DirectTransferService>(options);
        record = std::make_unique<FolderTransferRecord>(
            service.get(), FolderTransferRecord::Options{manifestFolder(), quiet});
    }

    QString manifestFolder() { return rig.folder.filePath(u"transfers"_qs); }

    // Each call loads through a new store, so a test sees what is stored at that moment and
    // nothing remembered from an earlier call.
    QList<TransferManifest> stored()
    {
        return TransferManifestStore(manifestFolder(), quiet).loadIncomplete();
    }

    // Returns true at once if the batch is already over, as it may be after a cancel. Otherwise
    // the next change of the flag is the batch's end; false means that it did not come within 20
    // seconds.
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

// Each test, and each data row, builds its own RecordRig, so no row depends on the records of
// another.
class TestFolderTransferRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Two directions times four endings make eight rows. The text in "ending" steers the test: any
    // value starting with "fail" prepares an error answer, while "cancel" and "fail, copy again"
    // are compared whole.
    void recordFollowsTheBatch_data()
    {
        QTest::addColumn<bool>("push"); // sent to the phone; otherwise copied from it
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("kept"); // the files' states; empty: the record is gone
        for (const bool push : {false, true}) {
            const char *const way = push ? "send: " : "copy: ";
            QTest::addRow("%severy file arrives", way) << push << u"complete"_qs << QStringList{};
            QTest::addRow("%sthe user cancels", way) << push << u"cancel"_qs << QStringList{};
            // The states are listed in the record's own order. The single error hits the first
            // file moved, so "failed" comes before "completed" whichever file that is.
            QTest::addRow("%sa file fails: kept, and resuming finishes it", way)
                << push << u"fail"_qs << QStringList{u"failed"_qs, u"completed"_qs};
            QTest::addRow("%sa file fails, then the folder is copied again: one record, then none",
                          way)
                << push << u"fail, copy again"_qs << QStringList{u"failed"_qs, u"completed"_qs};
        }
    }
    void recordFollowsTheBatch()
    {
        QFETCH(bool, push);
        QFETCH(QString, ending);
        QFETCH(QStringList, kept);

        RecordRig r;
        QVERIFY(r.rig.started);
        // Pulled: the phone's Trip into dest; pushed: this computer's
        // mine/Trip into the phone's Up.
        const TempFolder &from = push ? r.local : r.rig.storage;
        const QString fromFolder = push ? u"mine/"_qs : QString();
        from.write(fromFolder + u"Trip/a.txt"_qs, "aaaa");
        from.write(fromFolder + u"Trip/sub/b.txt"_qs, "bb");
        QVERIFY(r.rig.connectTrusted());
        const TempFolder &to = push ? r.rig.storage : r.local;
        const QString toFolder = push ? u"Up/"_qs : u"dest/"_qs;
        QVERIFY(QDir().mkpath(to.filePath(toFolder)));
        // Both dest and source are written as their own side knows them: phone paths come from the
        // api, local ones from the scratch folder. For reading the result, toFolder names the same
        // folder as dest, relative to the scratch folder behind it.
        const QString dest = push ? r.rig.api->phonePath(u"Up"_qs) : r.local.filePath(u"dest"_qs);
        const QString source =
            push ? r.local.filePath(u"mine/Trip"_qs) : r.rig.api->phonePath(u"Trip"_qs);
        // Only a pull uses this list; a push is given just the folder. The sizes match the
        // contents written above, 4 bytes for "aaaa" and 2 for "bb".
        QList<TransferClient::FileEntry> files;
        for (const auto &[relative, size] :
             QList<std::pair<QString, qint64>>{{u"Trip/a.txt"_qs, 4}, {u"Trip/sub/b.txt"_qs, 2}}) {
            TransferClient::FileEntry entry;
            entry.path = r.rig.api->phonePath(relative);
            // In "Trip/sub/b.txt" the last slash is at index 8, so the name starts at 9: "b.txt".
            entry.name = relative.mid(relative.lastIndexOf(u'/') + 1);
            entry.size = size;
            files << entry;
        }
        // The error has to be prepared before the copy starts. One request uses it up, so the
        // other file, and a later resume or second copy, go through.
        if (ending.startsWith(u"fail"))
            r.rig.api->answerNext(push ? u"/api/v2/upload"_qs : u"/api/v2/download/*"_qs, 500);

        const auto &device = *r.rig.state->connectedDevice();
        const auto client = r.rig.state->transferClient();
        // The service starts first and the record is told afterwards. A pull is already
        // transferring by then, while a push is still listing its folder.
        const auto copyFolder = [&] {
            if (push) {
                r.service->startUpload({QFile::encodeName(source)}, dest, client);
                r.record->folderPushStarted(source, dest, device.address, device.port,
                                            r.rig.phone.fingerprint());
            } else {
                // The base is the phone's top folder rather than Trip, so "Trip/" stays part of
                // each relative path and the files land in dest/Trip.
                r.service->startDownload(files, r.rig.api->phonePath(QString()), dest, client);
                r.record->folderPullStarted(source, dest, device.address, device.port,
                                            r.rig.phone.fingerprint());
            }
        };
        // The records stored as the batch starts, when the user may cancel
        // it. A folder sent is listed first: its batch, and its record, start
        // later.
        const auto startBatch = [&](bool cancel) {
            // Stays empty if no batch starts, which the caller's QVERIFY turns into a failure once
            // the 20 seconds below have passed.
            std::optional<QList<TransferManifest>> atStart;
            const QMetaObject::Connection started = QObject::connect(
                r.service.get(), &DirectTransferService::isTransferringChanged, r.service.get(),
                [&](bool transferring) {
                    // A pull is left out because its signal comes from inside startDownload(),
                    // before folderPullStarted() has been called. It is read after copyFolder()
                    // instead.
                    if (!push || !transferring)
                        return;
                    atStart = r.stored();
                    // Queued, so that the cancel runs from the event loop and not in the middle of
                    // the signal that announces the start.
                    if (cancel)
                        QMetaObject::invokeMethod(r.service.get(),
                                                  &DirectTransferService::cancelTransfer,
                                                  Qt::QueuedConnection);
                });
            copyFolder();
            // A pull is transferring as soon as copyFolder() returns, and its record has been
            // told, so it can be read and cancelled directly.
            if (!push && r.service->isTransferring()) {
                atStart = r.stored();
                if (cancel)
                    r.service->cancelTransfer();
            }
            (void)QTest::qWaitFor([&] { return atStart.has_value(); }, 20000);
            // The lambda refers to the local atStart, so it must be gone before this function
            // returns; the batch's end emits the same signal again.
            QObject::disconnect(started);
            return atStart;
        };
        const std::optional<QList<TransferManifest>> atStart = startBatch(ending == u"cancel");
        QVERIFY(atStart);

        // While the batch runs, a kill would leave this record behind.
        QCOMPARE(atStart->size(), 1);
        // A copy, because the files are sorted below before they are compared.
        TransferManifest running = atStart->first();
        QCOMPARE(running.operationType, push ? TransferManifest::OperationType::folderPush
                                             : TransferManifest::OperationType::folderPull);
        QCOMPARE(running.sourcePath, source);
        QCOMPARE(running.destPath, dest);
        QCOMPARE(running.deviceAddress, device.address);
        QCOMPARE(running.devicePort, device.port);
        QCOMPARE(running.fingerprint, std::optional<QString>(r.rig.phone.fingerprint()));
        // A folder on this computer is listed in the system's order.
        std::sort(running.files.begin(), running.files.end(),
                  [](const auto &a, const auto &b) { return a.relativePath < b.relativePath; });
        // The snapshot is taken before any file has finished, and before a cancel takes effect, so
        // both files are pending in every row.
        QCOMPARE(running.files,
                 (QList<TransferManifest::FileEntry>{{u"Trip/a.txt"_qs, 4, Status::pending},
                                                     {u"Trip/sub/b.txt"_qs, 2, Status::pending}}));

        QVERIFY(r.waitForEnd());
        QCOMPARE(r.service->isCancelled(), ending == u"cancel");
        QList<TransferManifest> stored = r.stored();
        if (kept.isEmpty()) {
            // Looks at the folder itself and not at stored(), so a leftover file that
            // loadIncomplete() passes over would fail the test too.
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
            connectEveryBatch(
                *r.service.get(), r.service.get(), &ConflictQuestion::fileNameChanged,
                [&](const std::optional<QString> &name) {
                    // A change to no name asks nothing, so only a real name is answered.
                    if (name)
                        r.service->resolveConflict(DirectTransferService::ConflictChoice::skip,
                                                   true);
                },
                Qt::QueuedConnection);
            const std::optional<QList<TransferManifest>> again = startBatch(false);
            QVERIFY(again);
            QCOMPARE(again->size(), 1);
            // Still one record but with another id: the second copy's record has taken the place
            // of the first one's, neither joining it nor reusing it.
            QVERIFY(again->first().id != stored.first().id);
            QVERIFY(r.waitForEnd());
            // The prepared error was spent in the first run, and a skipped file does not count as
            // failed.
            QCOMPARE(r.service->batch().failedCount(), 0);
        } else {
            // The next connection's "Resume" moves what is left, then the record goes.
            InterruptedTransferResume resume(r.service.get(), {r.manifestFolder(), r.quiet});
            QSignalSpy finished(&resume, &InterruptedTransferResume::finished);
            // An empty optional means that the resume was accepted; a refusal comes back as text,
            // as the other test shows. The spy is made beforehand so that it sees the signal.
            QCOMPARE(resume.resume(stored.first(), device.address, device.port, client),
                     std::optional<QString>());
            QVERIFY(finished.wait(20000));
            // The first argument of the first emission tells whether the resume succeeded.
            QCOMPARE(finished.first().first().toBool(), true);
        }
        // Both ways of finishing must leave the same result: each file complete in its place and
        // no record file.
        QCOMPARE(to.read(toFolder + u"Trip/a.txt"_qs), QByteArray("aaaa"));
        QCOMPARE(to.read(toFolder + u"Trip/sub/b.txt"_qs), QByteArray("bb"));
        QVERIFY(QDir(r.manifestFolder()).entryList(QDir::Files).isEmpty());
    }

    // While one window's batch runs, another window connecting to the same
    // phone is not offered its record, and neither resumes nor removes it.
    // Once the batch has stopped, the record is an interrupted one like any
    // other.
    void liveRecordIsNotOfferedToAnotherWindow()
    {
        RecordRig r;
        QVERIFY(r.rig.started);
        r.rig.storage.write(u"Trip/a.txt"_qs, "aaaa");
        QVERIFY(r.rig.connectTrusted());
        const QString dest = r.local.filePath(u"dest"_qs);
        QVERIFY(QDir().mkpath(dest));
        TransferClient::FileEntry entry;
        entry.path = r.rig.api->phonePath(u"Trip/a.txt"_qs);
        entry.name = u"a.txt"_qs;
        entry.size = 4;
        // The batch waits on the question about a file already there.
        r.local.write(u"dest/Trip/a.txt"_qs, "old");
        const auto &device = *r.rig.state->connectedDevice();
        const auto client = r.rig.state->transferClient();
        // With the phone's top folder as base, the file maps to dest/Trip/a.txt, where "old"
        // already lies, and that raises the question.
        r.service->startDownload({entry}, r.rig.api->phonePath(QString()), dest, client);
        r.record->folderPullStarted(r.rig.api->phonePath(u"Trip"_qs), dest, device.address,
                                    device.port, r.rig.phone.fingerprint());
        // From here the batch is running but cannot go on until it is answered, which keeps its
        // record live for as long as the checks below need.
        QTRY_VERIFY(r.service->conflict().fileName().has_value());
        const QList<TransferManifest> stored = r.stored();
        QCOMPARE(stored.size(), 1);
        const QString id = stored.first().id;
        // A record's file is named after its id, so the checks below can look for this one
        // directly.
        const QString file = QDir(r.manifestFolder()).filePath(id + u".json"_qs);

        // The other window: its own connection and engine on the same records.
        ConnectionState other(r.rig.options());
        other.setAppState(r.rig.appState.get());
        // The offer is made before the connection, so it is there to react when the phone
        // connects.
        InterruptedTransferOffer otherOffer(&other, {r.manifestFolder()});
        other.connect(r.rig.device());
        QTRY_VERIFY_WITH_TIMEOUT(other.isConnected(), 10000);
        QVERIFY(!otherOffer.isAsking());
        QVERIFY(!otherOffer.pending());
        DirectTransferService otherService;
        InterruptedTransferResume otherResume(&otherService, {r.manifestFolder(), r.quiet});
        // The refusal must hold although both windows live in this one process, so a guard that
        // only kept other processes out would not pass.
        QCOMPARE(
            otherResume.resume(stored.first(), device.address, device.port, other.transferClient()),
            std::optional<QString>(u"Being copied by another window"_qs));
        QVERIFY(!otherService.isTransferring());
        // A new store on the same folder has to refuse as well, and leave the file where it is.
        QCOMPARE(TransferManifestStore(r.manifestFolder(), r.quiet).remove(id),
                 std::optional<QString>(u"Being copied by another window"_qs));
        QVERIFY(QFile::exists(file));

        // The batch fails its file and stops: now the record is offered.
        r.rig.api->answerNext(u"/api/v2/download/*"_qs, 500);
        r.service->resolveConflict(DirectTransferService::ConflictChoice::replace, false);
        QVERIFY(r.waitForEnd());
        QCOMPARE(r.service->batch().failedCount(), 1);
        QVERIFY(QFile::exists(file));
        // An offer is made on connecting, so the other window has to connect again to be asked
        // about the record that is now free.
        other.disconnect();
        other.connect(r.rig.device());
        QTRY_VERIFY_WITH_TIMEOUT(otherOffer.isAsking(), 10000);
        // The same id shows that this is the record refused earlier, not a new one.
        QCOMPARE(otherOffer.pending()->id, id);
    }
};

PD_TEST_MAIN(TestFolderTransferRecord)
#include "tst_foldertransferrecord.moc"
