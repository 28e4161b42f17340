#include "transfer/uploadrunner.h"

#include "platform/async/sleep.h"
#include "platform/http/httprequest.h"
#include "session/client/batchbeacons.h"
#include "transfer/directtransferservice.h"
#include "transfer/keepbothname.h"
#include "transfer/transferbatch.h"
#include "transfer/transferfailure.h"
#include "transfer/uploadplanner.h"
#include "transfer/uploadsend.h"
#include "wire/phonepath.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

#include <QCoro/QCoroFuture>

namespace {

using Status = TransferItem::Status;
using ConflictChoice = ConflictQuestion::Choice;

QString rejectedText()
{
    return QStringLiteral("Rejected by device");
}

// The token that admits the file, when the phone accepted it.
std::optional<QString> admissionToken(const TransferClient::PrepareUploadResponse &response,
                                      const QString &fileId)
{
    const auto admitted = response.files.constFind(fileId);
    if (admitted == response.files.cend() || admitted->status != u"accepted")
        return std::nullopt;
    return admitted->token;
}

} // namespace

UploadRunner::UploadRunner(BatchRun run, QList<QByteArray> localPaths, QString remoteDestDir)
    : m_run(std::move(run))
    , m_batch(m_run.batch())
    , m_client(m_run.client())
    , m_token(m_run.token())
    , m_localPaths(std::move(localPaths))
    , m_remoteDestDir(std::move(remoteDestDir))
    , m_records(m_run.uploadRecordsFolder(), UploadPartRecords::phoneOf(*m_client))
    , m_lookahead(m_client)
{
}

QCoro::Task<> UploadRunner::runBatch(BatchRun batchRun, QList<QByteArray> localPaths,
                                     QString remoteDestDir)
{
    UploadRunner run(std::move(batchRun), std::move(localPaths), std::move(remoteDestDir));
    const ClientPtr client = run.m_client;
    const qint64 generation = run.m_run.generation();
    const CancellationToken token = run.m_token;
    TransferBatch &batch = run.m_batch;
    run.m_run.logTransfer(LogLevel::debug, QStringLiteral("executeUploads started"),
                          {{QStringLiteral("gen"), generation},
                           {QStringLiteral("count"), qint64(run.m_localPaths.size())},
                           {QStringLiteral("dest"), run.m_remoteDestDir}});
    qint64 totalSize = 0;
    for (const TransferItem &item : batch.items())
        totalSize = SizeSum::add(totalSize, item.size);
    // Records that uploads left behind long ago go while the phone answers.
    QFuture<int> pruning = run.m_records.prune();
    co_await BatchBeacons::startUploadSession(*client, batch.items().size(), totalSize, token);

    if (run.m_run.isAlive()) {
        const int pruned = co_await pruning;
        if (run.m_run.isAlive() && pruned > 0) {
            run.m_run.logTransfer(LogLevel::debug, QStringLiteral("Old upload records removed"),
                                  {{QStringLiteral("count"), qint64(pruned)}});
        }
    }

    if (run.m_run.isAlive()) {
        const CancellationRegistration endLookahead =
            token.onCancelled([&run] { run.m_lookahead.cancel(); });
        const qsizetype count = batch.items().size();
        for (qsizetype i = 0; i < count && i < run.m_localPaths.size(); ++i) {
            if (run.m_run.shouldStop()) {
                // A superseded batch leaves the items to the cancel or to the
                // batch that replaced it.
                if (run.m_run.isCurrent())
                    batch.markStopped(i,
                                      run.m_run.isCancelled() ? Status::cancelled : Status::failed);
                break;
            }
            batch.setCurrentIndex(i);
            if (i >= batch.items().size())
                break; // the list was cleared under the batch
            const Status status = batch.items()[i].status;
            if (status == Status::completed || status == Status::skipped)
                continue;
            const Step step = co_await run.uploadItem(i, count);
            if (!run.m_run.isAlive() || step == Step::end)
                break;
        }
        // No question of this run may reach the phone after its end beacon.
        if (std::optional<UploadLookahead::Question> lookahead = run.m_lookahead.take()) {
            run.m_lookahead.cancel();
            (void)co_await lookahead->check;
        }
        // The records are as this run left them before it ends.
        QFuture<void> settled = run.m_records.settled();
        co_await settled;
    }

    // Nothing more goes to a phone that refused this computer.
    if (!run.m_run.isAlive() || !run.m_run.stoppedForTrust()) {
        const bool completed = run.m_run.isAlive() && run.m_run.endBeaconCompleted();
        co_await BatchBeacons::endUploadSession(*client, completed);
    }
    if (run.m_run.isAlive() && run.m_run.finishIfCurrent()) {
        run.m_run.logTransfer(LogLevel::info, QStringLiteral("Upload batch complete"),
                              {{QStringLiteral("completed"), batch.completedCount()},
                               {QStringLiteral("failed"), batch.failedCount()}});
    }
}

QCoro::Task<UploadRunner::Step> UploadRunner::uploadItem(qsizetype position, qsizetype count)
{
    const QPointer<DirectTransferService> &self = m_run.service();
    const ClientPtr client = m_client;
    const CancellationToken token = m_token;
    const QByteArray localPath = m_localPaths[position];
    const QString remoteDestDir = m_remoteDestDir;
    int index = int(position);
    m_batch.setItemStatus(index, Status::downloading);
    // The fields that never change; the item is looked up again by id after
    // every wait.
    TransferItem item = m_batch.items()[index];
    if (const std::optional<QString> refusal =
            UploadPlanner::refusal(localPath, item, remoteDestDir))
        co_return failUpload(item.id, index, *refusal, false);

    const QString phoneFolder = UploadPlanner::remoteFolderOf(item.remotePath);
    QString phoneName = UploadPlanner::remoteNameOf(item.remotePath);
    m_run.logTransfer(LogLevel::info, QStringLiteral("Uploading"),
                      {{QStringLiteral("index"), qint64(position + 1)},
                       {QStringLiteral("total"), qint64(count)},
                       {QStringLiteral("file"), item.fileName},
                       {QStringLiteral("size"), item.size},
                       {QStringLiteral("remotePath"), item.remotePath}});

    if (phoneFolder != remoteDestDir && !m_createdFolders.contains(phoneFolder)) {
        const TransferClient::Result<TransferClient::MkdirResponse> made =
            co_await client->makeDirectory(phoneFolder, token);
        if (!self)
            co_return Step::end;
        // A folder that exists already fails too; the upload decides.
        m_createdFolders.insert(phoneFolder);
        if (made.ok()) {
            m_run.logTransfer(LogLevel::debug, QStringLiteral("Created remote dir"),
                              {{QStringLiteral("path"), phoneFolder}});
        } else {
            m_run.logTransfer(LogLevel::debug, QStringLiteral("mkdir (may already exist)"),
                              {{QStringLiteral("path"), phoneFolder},
                               {QStringLiteral("error"), made.error().description()}});
        }
    }

    const QString partName = phoneName + QStringLiteral(".part");
    // The answer asked ahead is this item's when it was asked for this very
    // item; any other is awaited (its request is under way) and dropped.
    std::optional<CheckResult> asked;
    if (std::optional<UploadLookahead::Question> lookahead = m_lookahead.take()) {
        CheckResult answer = co_await lookahead->check;
        if (!self)
            co_return Step::end;
        // A failed question is asked again rather than taken as "nothing there".
        if (lookahead->itemId == item.id && lookahead->remotePath == item.remotePath && answer.ok())
            asked = std::move(answer);
    }
    if (!asked) {
        // Named lists: g++ 12 cannot keep a braced list alive across co_await.
        const QStringList checkedNames{phoneName, partName};
        asked = co_await client->checkFiles(phoneFolder, checkedNames, token);
        if (!self)
            co_return Step::end;
    }
    const CheckResult &check = *asked;
    index = m_batch.indexOfItem(item.id, index);
    if (index < 0)
        co_return Step::end;

    qint64 offset = 0;
    bool targetExists = false;
    // A ".part" beside the target that this computer did not begin from this
    // very file: another program's unfinished upload, or a file of that name.
    // The phone writes the upload through that name, so going on would
    // consume it.
    bool foreignPart = false;
    // The ".part" on the phone is the start of this very file.
    bool ownPart = false;
    const QString partPath = PhonePath::child(phoneFolder, partName);
    if (!check.ok() && TransferFailure::kindOf(check.error()) ==
                           TransferFailure::Kind::trust)
        co_return failUpload(item.id, index, check.error());
    std::optional<qint64> partSize;
    UploadRecordKeeper::StaleRecord staleRecord;
    if (!check.ok()) {
        m_run.logFileOps(LogLevel::warn, QStringLiteral("Check-files failed"),
                         {{QStringLiteral("error"), check.error().description()}});
    } else {
        const auto existing = check->files.constFind(phoneName);
        targetExists = existing != check->files.cend() && existing->exists;
        const auto part = check->files.constFind(partName);
        if (part != check->files.cend() && part->exists)
            partSize = part->size;
        else // nothing left on the phone to continue
            staleRecord.hold(&m_records, item.remotePath);
    }
    // A file this run sent under the ".part" name is nobody's start, even
    // where an older record of this path would match.
    if (partSize && !m_sentPaths.contains(partPath)) {
        QFuture<bool> asking = m_records.startedHere(item.remotePath, localPath, item.size);
        ownPart = co_await asking;
        if (!self)
            co_return Step::end;
        index = m_batch.indexOfItem(item.id, index);
        if (index < 0)
            co_return Step::end;
    }
    foreignPart = partSize && !ownPart;
    if (ownPart && *partSize >= 1 && *partSize < item.size) {
        // The phone holds the start of this very file: continue it, with no
        // question about the name.
        offset = *partSize;
        m_batch.setItemBytes(index, offset);
        m_run.logTransfer(LogLevel::info, QStringLiteral("Upload resume: .part found on phone"),
                          {{QStringLiteral("partSize"), offset}});
    }
    if (offset == 0 && (targetExists || foreignPart)) {
        if (targetExists) {
            m_run.logFileOps(LogLevel::info, QStringLiteral("File exists on phone, asking user"),
                             {{QStringLiteral("file"), phoneName}});
        }
        if (foreignPart) {
            m_run.logFileOps(LogLevel::info,
                             QStringLiteral("Partial file on phone not started here, asking user"),
                             {{QStringLiteral("file"), partName}});
        }
        // The question names the file, as for any file in the way.
        const std::optional<ConflictChoice> choice = co_await m_run.askConflict(item.fileName);
        // No answer: the batch was cancelled or superseded while it asked.
        if (!self || !choice)
            co_return Step::end;
        index = m_batch.indexOfItem(item.id, index);
        if (index < 0)
            co_return Step::end;
        switch (*choice) {
        case ConflictChoice::skip:
            m_batch.setItemStatus(index, Status::skipped);
            m_run.logFileOps(LogLevel::info, QStringLiteral("Upload skipped (user chose skip)"),
                             {{QStringLiteral("file"), phoneName}});
            co_return Step::next;
        case ConflictChoice::replace: {
            // The file then goes from its first byte: the phone starts a
            // fresh ".part" of its own.
            if (foreignPart) {
                const TransferClient::Result<void> removedPart =
                    co_await client->deleteItem(partPath, token);
                if (!self)
                    co_return Step::end;
                if (removedPart.ok()) {
                    m_run.logFileOps(LogLevel::info,
                                     QStringLiteral("Deleted partial file on phone for replace"),
                                     {{QStringLiteral("file"), partName}});
                } else {
                    m_run.logFileOps(
                        LogLevel::warn, QStringLiteral("Failed to delete partial file on phone"),
                        {{QStringLiteral("file"), partName},
                         {QStringLiteral("error"), removedPart.error().description()}});
                }
            }
            if (!targetExists)
                break;
            const TransferClient::Result<void> removed =
                co_await client->deleteItem(item.remotePath, token);
            if (!self)
                co_return Step::end;
            if (removed.ok()) {
                m_run.logFileOps(LogLevel::info,
                                 QStringLiteral("Deleted existing file on phone for replace"),
                                 {{QStringLiteral("file"), phoneName}});
            } else {
                m_run.logFileOps(LogLevel::warn,
                                 QStringLiteral("Failed to delete existing file on phone"),
                                 {{QStringLiteral("file"), phoneName},
                                  {QStringLiteral("error"), removed.error().description()}});
            }
            break;
        }
        case ConflictChoice::keepBoth: {
            const QString newPath = co_await KeepBothName::freePath(m_run, phoneFolder, phoneName);
            if (!self)
                co_return Step::end;
            index = m_batch.indexOfItem(item.id, index);
            // A cancelled item stays as the cancel left it.
            if (index < 0 || !m_run.isCurrent() || m_run.isCancelled())
                co_return Step::end;
            // The record of the name given up goes now; the new name gets one below.
            staleRecord.removeNow();
            TransferItem renamed;
            renamed.remotePath = newPath;
            renamed.fileName = UploadPlanner::remoteNameOf(newPath);
            renamed.size = item.size;
            renamed.relativePath = renamed.fileName;
            renamed.status = Status::downloading;
            m_batch.replaceItem(index, renamed);
            item = renamed;
            phoneName = renamed.fileName;
            // The new name has no ".part" of this file.
            ownPart = false;
            m_run.logFileOps(LogLevel::info, QStringLiteral("Upload keepBoth — renamed"),
                             {{QStringLiteral("newPath"), newPath}});
            break;
        }
        }
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const QString fileId = QStringLiteral("file-") + QString::number(position);
    QList<TransferClient::UploadFileDescription> described;
    described.append({fileId, phoneName, item.size, QStringLiteral("application/octet-stream")});
    // The record goes to disk while the phone considers the file, and is
    // there before a byte goes out, so whatever ".part" this upload leaves
    // behind can be continued later. Without one (the file changed since it
    // was listed, the disk refused) the upload still goes; its remnant is
    // then treated as anyone's. The exception is a small file sent from its
    // start: it leaves with the request head in one send, so its upload is a
    // single round trip that leaves a ".part" only when it fails. Its record
    // is written then, after the attempt, and a common upload costs the disk
    // nothing; only a crash within that round trip leaves a remnant without
    // a record, which the user is then asked about.
    const bool recordOnFailure = offset == 0 && item.size <= HttpRequestBody::wholeFileLimit;
    staleRecord.keeper = nullptr;
    QFuture<std::optional<QString>> recording =
        recordOnFailure ? QFuture<std::optional<QString>>()
                        : m_records.remember(item.remotePath, localPath, item.size);
    const TransferClient::Result<TransferClient::PrepareUploadResponse> admission =
        co_await client->prepareUpload(described, token);
    std::optional<QString> unwritten;
    if (!recordOnFailure)
        unwritten = co_await recording;
    if (!self)
        co_return Step::end;
    if (unwritten)
        logUnwrittenRecord(item.fileName, *unwritten);
    const std::optional<QString> uploadToken =
        admission.ok() ? admissionToken(admission.value(), fileId) : std::nullopt;
    // A file the phone did not take leaves no ".part" of this upload.
    if (!uploadToken && !ownPart)
        m_records.forget(item.remotePath);
    if (!admission.ok())
        co_return failUpload(item.id, index, admission.error());
    if (!uploadToken) {
        m_run.logTransfer(LogLevel::error, QStringLiteral("Upload rejected by device"));
        if (!m_run.isCurrent())
            co_return Step::end;
        index = m_batch.indexOfItem(item.id, index);
        if (index < 0)
            co_return Step::end;
        m_batch.finishItem(index, Status::failed, rejectedText());
        co_return Step::next;
    }

    UploadSend::Admitted upload{
        localPath,    admission->sessionId, fileId,
        *uploadToken, phoneFolder,          offset,
        item.id,      item.fileName,        UploadPlanner::walkedComponents(item)};
    m_sentPaths.insert(item.remotePath);
    // The upload goes out first (the task runs up to its first wait when
    // made), the question about the next item behind it.
    QCoro::Task<TransferClient::Result<void>> sending =
        UploadSend::withBackoff(m_run, std::move(upload), index);
    startLookahead(position);
    const TransferClient::Result<void> sent = co_await sending;
    if (!sent.ok() && recordOnFailure) {
        // What reached the phone may wait there as a ".part" for a later run.
        QFuture<std::optional<QString>> recorded =
            m_records.remember(item.remotePath, localPath, item.size);
        if (!self)
            co_return Step::end;
        const std::optional<QString> notRecorded = co_await recorded;
        if (notRecorded && self)
            logUnwrittenRecord(item.fileName, *notRecorded);
    }
    if (!self)
        co_return Step::end;
    // The phone has the whole file in place; its ".part" is gone. Without a
    // record of this upload, the removal only clears an older one, which
    // may wait for the next few.
    if (sent.ok() && recordOnFailure)
        m_records.forgetSoon(item.remotePath);
    else if (sent.ok())
        m_records.forget(item.remotePath);
    if (!sent.ok()) {
        // The reports counted what left this computer, not what the phone
        // kept: a refused upload shows only the part the phone was known to
        // hold before it (its ".part", which a later run continues).
        if (m_run.isCurrent()) {
            if (const int at = m_batch.indexOfItem(item.id, index); at >= 0)
                m_batch.setItemBytes(at, offset);
        }
        if (sent.error().isTimedOut())
            co_return co_await failUnanswered(item.id, index, sent.error());
        co_return failUpload(item.id, index, sent.error());
    }

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(token);
    if (!self)
        co_return Step::end;
    index = m_batch.indexOfItem(item.id, index);
    if (!m_run.isCurrent() || token.isCancelled() || m_run.isCancelled() || index < 0) {
        m_run.logTransfer(LogLevel::info,
                          QStringLiteral("Upload bailed after yield — .part kept on phone"));
        co_return Step::end;
    }
    m_batch.setItemStatus(index, Status::completed);
    m_batch.setItemBytes(index, item.size);
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    const double megabytesPerSecond = seconds > 0 ? double(item.size) / 1048576.0 / seconds : 0.0;
    m_run.logTransfer(LogLevel::info, QStringLiteral("Upload completed"),
                      {{QStringLiteral("file"), item.fileName},
                       {QStringLiteral("bytes"), item.size},
                       {QStringLiteral("ms"), qint64(seconds * 1000)},
                       {QStringLiteral("MBps"), QString::asprintf("%.1f", megabytesPerSecond)}});
    co_return Step::next;
}

void UploadRunner::startLookahead(qsizetype position)
{
    qsizetype next = position + 1;
    while (next < m_batch.items().size() && (m_batch.items()[next].status == Status::completed ||
                                             m_batch.items()[next].status == Status::skipped))
        ++next;
    if (next >= m_batch.items().size() || next >= m_localPaths.size())
        return;
    const TransferItem &item = m_batch.items()[next];
    const QString folder = UploadPlanner::remoteFolderOf(item.remotePath);
    const QString name = UploadPlanner::remoteNameOf(item.remotePath);
    const QString partPath = item.remotePath + QStringLiteral(".part");
    // Its turn asks again where the answer could still change: a folder to
    // make first, or a name this run sends to (two chosen files of one name,
    // a kept-both copy), as the file itself, as its ".part", or as the
    // ".part" the phone writes while a file of this run comes in.
    const QString partSuffix = QStringLiteral(".part");
    if (UploadPlanner::refusal(m_localPaths[next], item, m_remoteDestDir) ||
        (folder != m_remoteDestDir && !m_createdFolders.contains(folder)) ||
        m_sentPaths.contains(item.remotePath) || m_sentPaths.contains(partPath) ||
        (item.remotePath.endsWith(partSuffix) &&
         m_sentPaths.contains(item.remotePath.chopped(partSuffix.size()))))
        return;
    m_lookahead.ask(item.id, item.remotePath, folder, name);
}

void UploadRunner::logUnwrittenRecord(const QString &fileName, const QString &reason)
{
    m_run.logTransfer(LogLevel::warn, QStringLiteral("Upload record not written"),
                      {{QStringLiteral("file"), fileName}, {QStringLiteral("error"), reason}});
}

UploadRunner::Step UploadRunner::failUpload(const QUuid &itemId, qsizetype hint,
                                            const ClientError &error)
{
    switch (TransferFailure::kindOf(error)) {
    case TransferFailure::Kind::trust:
        m_run.stopForTrust(itemId, hint, error, QStringLiteral("Upload failed"));
        return Step::end;
    case TransferFailure::Kind::connection:
        return failUpload(itemId, hint, error.description(), true);
    case TransferFailure::Kind::item:
        break;
    }
    return failUpload(itemId, hint, error.description(), false);
}

UploadRunner::Step UploadRunner::failUpload(const QUuid &itemId, qsizetype hint,
                                            const QString &description, bool connectionError)
{
    const int index = m_run.markFailed(itemId, hint, description, QStringLiteral("Upload failed"));
    if (index < 0)
        return Step::end;
    if (!connectionError)
        return Step::next;
    m_batch.failRemaining(index + 1, true);
    return Step::end;
}

QCoro::Task<UploadRunner::Step> UploadRunner::failUnanswered(QUuid itemId, qsizetype hint,
                                                             ClientError error)
{
    const QPointer<DirectTransferService> self = m_run.service();
    const ClientPtr client = m_client;
    m_run.logTransfer(LogLevel::warn, QStringLiteral("Upload not answered in time"),
                      {{QStringLiteral("error"), error.logText()}});
    const int index = m_run.markFailed(itemId, hint, TransferFailure::unansweredText(),
                                       QStringLiteral("Upload failed"));
    if (index < 0)
        co_return Step::end;
    // A phone that is slow with one file (writing a large one out, busy with
    // something else) is not a lost phone: the batch goes on while it
    // answers its heartbeat.
    const TransferClient::Result<TransferClient::DeviceInfo> answer =
        co_await client->heartbeat(m_token);
    if (!self)
        co_return Step::end;
    // A stop is the loop's to mark.
    if (m_run.shouldStop())
        co_return Step::next;
    if (answer.ok() || !TransferFailure::isConnectionError(answer.error())) {
        m_run.logTransfer(LogLevel::info, QStringLiteral("The phone still answers — going on"));
        co_return Step::next;
    }
    m_run.logTransfer(LogLevel::warn, QStringLiteral("The phone does not answer its heartbeat"),
                      {{QStringLiteral("error"), answer.error().logText()}});
    const int now = m_batch.indexOfItem(itemId, index);
    if (now < 0)
        co_return Step::end;
    m_batch.failRemaining(now + 1, true);
    co_return Step::end;
}
