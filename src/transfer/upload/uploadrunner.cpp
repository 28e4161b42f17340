#include "transfer/upload/uploadrunner.h"

#include "platform/async/sleep.h"
#include "platform/http/httprequest.h"
#include "session/client/batchbeacons.h"
#include "transfer/batch/transferbatch.h"
#include "transfer/batch/transferfailure.h"
#include "transfer/preparation/uploadplanner.h"
#include "transfer/upload/keepbothname.h"
#include "transfer/upload/uploadsend.h"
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

UploadRunner::UploadRunner(std::shared_ptr<BatchRun> run, QList<QByteArray> localPaths,
                           QString remoteDestDir)
    : m_run(std::move(run))
    , m_batch(m_run->batch())
    , m_client(m_run->client())
    , m_token(m_run->token())
    , m_localPaths(std::move(localPaths))
    , m_remoteDestDir(std::move(remoteDestDir))
    , m_records(m_run->uploadRecordsFolder(), UploadPartRecords::phoneOf(*m_client))
    , m_lookahead(m_client)
{
    m_run->setFailures(
        {QStringLiteral("Upload failed"), BatchRun::LostConnection::failRestKeepingFinished});
}

QCoro::Task<> UploadRunner::runBatch(std::shared_ptr<BatchRun> batchRun,
                                     QList<QByteArray> localPaths, QString remoteDestDir)
{
    UploadRunner run(std::move(batchRun), std::move(localPaths), std::move(remoteDestDir));
    BatchRun &self = *run.m_run;
    TransferBatch &batch = run.m_batch;
    self.logTransfer(LogLevel::debug, QStringLiteral("executeUploads started"),
                     {{QStringLiteral("gen"), self.number()},
                      {QStringLiteral("count"), qint64(run.m_localPaths.size())},
                      {QStringLiteral("dest"), run.m_remoteDestDir}});
    qint64 totalSize = 0;
    for (const TransferItem &item : batch.items())
        totalSize = SizeSum::add(totalSize, item.size);
    // Records that uploads left behind long ago go while the phone answers.
    QFuture<int> pruning = run.m_records.prune();
    co_await BatchBeacons::startUploadSession(*run.m_client, batch.items().size(), totalSize,
                                              run.m_token);
    const int pruned = co_await pruning;
    if (pruned > 0) {
        self.logTransfer(LogLevel::debug, QStringLiteral("Old upload records removed"),
                         {{QStringLiteral("count"), qint64(pruned)}});
    }

    {
        const CancellationRegistration endLookahead =
            run.m_token.onCancelled([&run] { run.m_lookahead.cancel(); });
        const qsizetype count = batch.items().size();
        for (qsizetype i = 0; i < count && i < run.m_localPaths.size(); ++i) {
            // A run that stopped leaves the items to the cancel or to whatever
            // took over.
            if (!self.goesOn())
                break;
            batch.setCurrentIndex(i);
            if (i >= batch.items().size())
                break; // the list was cleared under the batch
            const Status status = batch.items()[i].status;
            if (status == Status::completed || status == Status::skipped)
                continue;
            const Step step = co_await run.uploadItem(i, count);
            if (step == Step::end)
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
    if (!self.stoppedForTrust()) {
        const bool completed = self.endBeaconCompleted();
        co_await BatchBeacons::endUploadSession(*run.m_client, completed);
    }
    if (self.finish()) {
        self.logTransfer(LogLevel::info, QStringLiteral("Upload batch complete"),
                         {{QStringLiteral("completed"), batch.completedCount()},
                          {QStringLiteral("failed"), batch.failedCount()}});
    }
}

// One item on its way: what its steps hand on to each other.
struct UploadRunner::Upload
{
    qsizetype position = 0;
    // The item's position, looked up again by id after every wait.
    int index = 0;
    // The fields that never change; a kept-both copy replaces the item.
    TransferItem item;
    QByteArray localPath;
    QString phoneFolder;
    QString phoneName;
    // What the phone holds under the item's name and its ".part".
    bool targetExists = false;
    std::optional<qint64> partSize;
    // The ".part" on the phone is the start of this very file.
    bool ownPart = false;
    // A ".part" beside the target that this computer did not begin from this
    // very file: another program's unfinished upload, or a file of that name.
    // The phone writes the upload through that name, so going on would
    // consume it.
    bool foreignPart = false;
    // Where the upload continues.
    qint64 offset = 0;
    UploadRecordKeeper::StaleRecord staleRecord;
    // A small file sent from its start: recorded only when its upload fails.
    bool recordOnFailure = false;
    QElapsedTimer elapsed;

    QString partName() const { return phoneName + QStringLiteral(".part"); }
    QString partPath() const { return PhonePath::child(phoneFolder, partName()); }
};

// The coroutines keep every argument of a co_await in a named local: g++ 12
// may destroy a temporary of a co_await expression twice.

QCoro::Task<UploadRunner::Step> UploadRunner::uploadItem(qsizetype position, qsizetype count)
{
    const BatchRun &run = *m_run;
    Upload upload;
    if (const std::optional<QString> refusal = begin(upload, position, count))
        co_return m_run->failItem(upload.item.id, upload.index, *refusal);
    if (needsFolder(upload.phoneFolder)) {
        co_await makeFolder(upload.phoneFolder);
        if (!run.goesOn())
            co_return Step::end;
    }

    // What is in the way on the phone. The answer asked ahead is this item's
    // when it was asked for this very item; any other is awaited (its request
    // is under way) and dropped.
    std::optional<CheckResult> asked;
    if (std::optional<UploadLookahead::Question> lookahead = m_lookahead.take()) {
        CheckResult answer = co_await lookahead->check;
        if (!run.goesOn())
            co_return Step::end;
        // A failed question is asked again rather than taken as "nothing there".
        if (lookahead->itemId == upload.item.id &&
            lookahead->remotePath == upload.item.remotePath && answer.ok())
            asked = std::move(answer);
    }
    if (!asked) {
        asked = co_await checkWhatIsThere(upload);
        if (!run.goesOn())
            co_return Step::end;
    }
    if (!findAgain(upload))
        co_return Step::end;
    if (const std::optional<Step> failed = readWhatIsThere(upload, *asked))
        co_return *failed;
    // A file this run sent under the ".part" name is nobody's start, even
    // where an older record of this path would match.
    if (upload.partSize && !m_sentPaths.contains(upload.partPath())) {
        QFuture<bool> asking =
            m_records.startedHere(upload.item.remotePath, upload.localPath, upload.item.size);
        upload.ownPart = co_await asking;
        if (!run.goesOn() || !findAgain(upload))
            co_return Step::end;
    }
    continueOwnPart(upload);
    if (upload.offset == 0 && (upload.targetExists || upload.foreignPart)) {
        const std::optional<Step> settled = co_await settleWhatIsInTheWay(upload);
        if (settled)
            co_return *settled;
    }

    // The admission. The record goes to disk while the phone considers the
    // file (see recordsBeforeSending()).
    upload.elapsed.start();
    const QString fileId = QStringLiteral("file-") + QString::number(position);
    QFuture<std::optional<QString>> recording = recordBeforeSending(upload);
    const QList<TransferClient::UploadFileDescription> described = describe(upload, fileId);
    const TransferClient::Result<TransferClient::PrepareUploadResponse> admission =
        co_await m_client->prepareUpload(described, m_token);
    std::optional<QString> unwritten;
    if (!upload.recordOnFailure)
        unwritten = co_await recording;
    const std::optional<QString> uploadToken =
        admission.ok() ? admissionToken(admission.value(), fileId) : std::nullopt;
    recordAdmission(upload, uploadToken.has_value(), unwritten);
    if (!run.goesOn())
        co_return Step::end;
    if (const std::optional<Step> refused = readAdmission(upload, admission, uploadToken))
        co_return *refused;

    // The upload goes out first (the task runs up to its first wait when
    // made), the question about the next item behind it.
    UploadSend::Admitted admitted{upload.localPath,
                                  admission->sessionId,
                                  fileId,
                                  *uploadToken,
                                  upload.phoneFolder,
                                  upload.offset,
                                  upload.item.id,
                                  upload.item.fileName,
                                  UploadPlanner::walkedComponents(upload.item)};
    m_sentPaths.insert(upload.item.remotePath);
    QCoro::Task<TransferClient::Result<void>> sending =
        UploadSend::withBackoff(run, std::move(admitted), upload.index);
    startLookahead(position);
    const TransferClient::Result<void> sent = co_await sending;
    if (!sent.ok() && upload.recordOnFailure) {
        // What reached the phone may wait there as a ".part" for a later run.
        QFuture<std::optional<QString>> recorded =
            m_records.remember(upload.item.remotePath, upload.localPath, upload.item.size);
        const std::optional<QString> notRecorded = co_await recorded;
        if (notRecorded)
            logUnwrittenRecord(upload.item.fileName, *notRecorded);
    }
    recordSent(upload, sent.ok());
    if (!sent.ok()) {
        if (!run.goesOn())
            co_return Step::end;
        showKeptOnPhone(upload);
        if (sent.error().isTimedOut())
            co_return co_await failUnanswered(upload.item.id, upload.index, sent.error());
        co_return m_run->fail(upload.item.id, upload.index, sent.error());
    }

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(m_token);
    co_return complete(upload);
}

std::optional<QString> UploadRunner::begin(Upload &upload, qsizetype position, qsizetype count)
{
    upload.position = position;
    upload.index = int(position);
    upload.localPath = m_localPaths[position];
    m_batch.setItemStatus(upload.index, Status::transferring);
    upload.item = m_batch.items()[upload.index];
    if (std::optional<QString> refusal =
            UploadPlanner::refusal(upload.localPath, upload.item, m_remoteDestDir))
        return refusal;
    upload.phoneFolder = PhonePath::parent(upload.item.remotePath);
    upload.phoneName = PhonePath::name(upload.item.remotePath);
    m_run->logTransfer(LogLevel::info, QStringLiteral("Uploading"),
                      {{QStringLiteral("index"), qint64(position + 1)},
                       {QStringLiteral("total"), qint64(count)},
                       {QStringLiteral("file"), upload.item.fileName},
                       {QStringLiteral("size"), upload.item.size},
                       {QStringLiteral("remotePath"), upload.item.remotePath}});
    return std::nullopt;
}

bool UploadRunner::findAgain(Upload &upload) const
{
    upload.index = m_batch.indexOfItem(upload.item.id, upload.index);
    return upload.index >= 0;
}

bool UploadRunner::needsFolder(const QString &phoneFolder) const
{
    return phoneFolder != m_remoteDestDir && !m_createdFolders.contains(phoneFolder);
}

QCoro::Task<> UploadRunner::makeFolder(QString phoneFolder)
{
    const TransferClient::Result<TransferClient::MkdirResponse> made =
        co_await m_client->makeDirectory(phoneFolder, m_token);
    if (!m_run->goesOn())
        co_return;
    // A folder that exists already fails too; the upload decides.
    m_createdFolders.insert(phoneFolder);
    if (made.ok()) {
        m_run->logTransfer(LogLevel::debug, QStringLiteral("Created remote dir"),
                          {{QStringLiteral("path"), phoneFolder}});
    } else {
        m_run->logTransfer(LogLevel::debug, QStringLiteral("mkdir (may already exist)"),
                          {{QStringLiteral("path"), phoneFolder},
                           {QStringLiteral("error"), made.error().description()}});
    }
}

QCoro::Task<UploadRunner::CheckResult> UploadRunner::checkWhatIsThere(const Upload &upload) const
{
    return m_client->checkFiles(upload.phoneFolder, {upload.phoneName, upload.partName()}, m_token);
}

std::optional<UploadRunner::Step> UploadRunner::readWhatIsThere(Upload &upload,
                                                                const CheckResult &check)
{
    if (!check.ok()) {
        if (TransferFailure::kindOf(check.error()) == TransferFailure::Kind::trust)
            return m_run->fail(upload.item.id, upload.index, check.error());
        m_run->logFileOps(LogLevel::warn, QStringLiteral("Check-files failed"),
                         {{QStringLiteral("error"), check.error().description()}});
        return std::nullopt;
    }
    const auto existing = check->files.constFind(upload.phoneName);
    upload.targetExists = existing != check->files.cend() && existing->exists;
    const auto part = check->files.constFind(upload.partName());
    if (part != check->files.cend() && part->exists)
        upload.partSize = part->size;
    else // nothing left on the phone to continue
        upload.staleRecord.hold(&m_records, upload.item.remotePath);
    return std::nullopt;
}

void UploadRunner::continueOwnPart(Upload &upload)
{
    upload.foreignPart = upload.partSize && !upload.ownPart;
    if (!upload.ownPart || *upload.partSize < 1 || *upload.partSize >= upload.item.size)
        return;
    // The phone holds the start of this very file: continue it, with no
    // question about the name.
    upload.offset = *upload.partSize;
    m_batch.setItemBytes(upload.index, upload.offset);
    m_run->logTransfer(LogLevel::info, QStringLiteral("Upload resume: .part found on phone"),
                      {{QStringLiteral("partSize"), upload.offset}});
}

QCoro::Task<std::optional<UploadRunner::Step>> UploadRunner::settleWhatIsInTheWay(Upload &upload)
{
    if (upload.targetExists) {
        m_run->logFileOps(LogLevel::info, QStringLiteral("File exists on phone, asking user"),
                         {{QStringLiteral("file"), upload.phoneName}});
    }
    if (upload.foreignPart) {
        m_run->logFileOps(LogLevel::info,
                         QStringLiteral("Partial file on phone not started here, asking user"),
                         {{QStringLiteral("file"), upload.partName()}});
    }
    // The question names the file, as for any file in the way.
    const std::optional<ConflictChoice> choice = co_await m_run->askConflict(upload.item.fileName);
    // No answer: the run stopped while it asked.
    if (!choice || !findAgain(upload))
        co_return Step::end;
    switch (*choice) {
    case ConflictChoice::skip:
        m_batch.setItemStatus(upload.index, Status::skipped);
        m_run->logFileOps(LogLevel::info, QStringLiteral("Upload skipped (user chose skip)"),
                         {{QStringLiteral("file"), upload.phoneName}});
        co_return Step::next;
    case ConflictChoice::replace:
        co_return co_await replaceOnPhone(upload);
    case ConflictChoice::keepBoth:
        co_return co_await keepBoth(upload);
    }
    co_return Step::end;
}

QCoro::Task<std::optional<UploadRunner::Step>> UploadRunner::replaceOnPhone(Upload &upload)
{
    // The file then goes from its first byte: the phone starts a fresh
    // ".part" of its own.
    if (upload.foreignPart) {
        const QString partPath = upload.partPath();
        const TransferClient::Result<void> removedPart =
            co_await m_client->deleteItem(partPath, m_token);
        if (!m_run->goesOn())
            co_return Step::end;
        if (removedPart.ok()) {
            m_run->logFileOps(LogLevel::info,
                             QStringLiteral("Deleted partial file on phone for replace"),
                             {{QStringLiteral("file"), upload.partName()}});
        } else {
            m_run->logFileOps(LogLevel::warn,
                             QStringLiteral("Failed to delete partial file on phone"),
                             {{QStringLiteral("file"), upload.partName()},
                              {QStringLiteral("error"), removedPart.error().description()}});
        }
    }
    if (!upload.targetExists)
        co_return std::nullopt;
    const TransferClient::Result<void> removed =
        co_await m_client->deleteItem(upload.item.remotePath, m_token);
    if (!m_run->goesOn())
        co_return Step::end;
    if (removed.ok()) {
        m_run->logFileOps(LogLevel::info, QStringLiteral("Deleted existing file on phone for replace"),
                         {{QStringLiteral("file"), upload.phoneName}});
    } else {
        m_run->logFileOps(LogLevel::warn, QStringLiteral("Failed to delete existing file on phone"),
                         {{QStringLiteral("file"), upload.phoneName},
                          {QStringLiteral("error"), removed.error().description()}});
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<UploadRunner::Step>> UploadRunner::keepBoth(Upload &upload)
{
    const QString newPath =
        co_await KeepBothName::freePath(*m_run, upload.phoneFolder, upload.phoneName);
    // A cancelled item stays as the cancel left it.
    if (!m_run->goesOn() || !findAgain(upload))
        co_return Step::end;
    // The record of the name given up goes now; the new name gets one below.
    upload.staleRecord.removeNow();
    TransferItem renamed;
    renamed.remotePath = newPath;
    renamed.fileName = PhonePath::name(newPath);
    renamed.size = upload.item.size;
    renamed.relativePath = renamed.fileName;
    renamed.status = Status::transferring;
    m_batch.replaceItem(upload.index, renamed);
    upload.item = renamed;
    upload.phoneName = renamed.fileName;
    // The new name has no ".part" of this file.
    upload.ownPart = false;
    m_run->logFileOps(LogLevel::info, QStringLiteral("Upload keepBoth — renamed"),
                     {{QStringLiteral("newPath"), newPath}});
    co_return std::nullopt;
}

// The record goes to disk while the phone considers the file, and is there
// before a byte goes out, so whatever ".part" this upload leaves behind can
// be continued later. Without one (the file changed since it was listed, the
// disk refused) the upload still goes; its remnant is then treated as
// anyone's. The exception is a small file sent from its start: it leaves
// with the request head in one send, so its upload is a single round trip
// that leaves a ".part" only when it fails. Its record is written then,
// after the attempt, and a common upload costs the disk nothing; only a
// crash within that round trip leaves a remnant without a record, which the
// user is then asked about.
QFuture<std::optional<QString>> UploadRunner::recordBeforeSending(Upload &upload) const
{
    upload.recordOnFailure =
        upload.offset == 0 && upload.item.size <= HttpRequestBody::wholeFileLimit;
    // The item writes its own record over the stale one, if any.
    upload.staleRecord.keeper = nullptr;
    if (upload.recordOnFailure)
        return {};
    return m_records.remember(upload.item.remotePath, upload.localPath, upload.item.size);
}

QList<TransferClient::UploadFileDescription> UploadRunner::describe(const Upload &upload,
                                                                    const QString &fileId)
{
    return {{fileId, upload.phoneName, upload.item.size,
             QStringLiteral("application/octet-stream")}};
}

void UploadRunner::recordAdmission(const Upload &upload, bool admitted,
                                   const std::optional<QString> &unwritten)
{
    if (unwritten)
        logUnwrittenRecord(upload.item.fileName, *unwritten);
    // A file the phone did not take leaves no ".part" of this upload.
    if (!admitted && !upload.ownPart)
        m_records.forget(upload.item.remotePath);
}

std::optional<UploadRunner::Step> UploadRunner::readAdmission(
    Upload &upload, const TransferClient::Result<TransferClient::PrepareUploadResponse> &admission,
    const std::optional<QString> &uploadToken)
{
    if (!admission.ok())
        return m_run->fail(upload.item.id, upload.index, admission.error());
    if (!uploadToken) {
        m_run->logTransfer(LogLevel::error, QStringLiteral("Upload rejected by device"));
        return m_run->failItem(upload.item.id, upload.index, rejectedText(), false);
    }
    return std::nullopt;
}

void UploadRunner::recordSent(const Upload &upload, bool sent)
{
    if (!sent)
        return;
    // The phone has the whole file in place; its ".part" is gone. Without a
    // record of this upload, the removal only clears an older one, which
    // may wait for the next few.
    if (upload.recordOnFailure)
        m_records.forgetSoon(upload.item.remotePath);
    else
        m_records.forget(upload.item.remotePath);
}

void UploadRunner::showKeptOnPhone(const Upload &upload)
{
    // The reports counted what left this computer, not what the phone kept:
    // a refused upload shows only the part the phone was known to hold
    // before it (its ".part", which a later run continues).
    if (!m_run->goesOn())
        return;
    if (const int at = m_batch.indexOfItem(upload.item.id, upload.index); at >= 0)
        m_batch.setItemBytes(at, upload.offset);
}

UploadRunner::Step UploadRunner::complete(Upload &upload)
{
    const bool found = findAgain(upload);
    if (!m_run->goesOn() || !found) {
        m_run->logTransfer(LogLevel::info,
                          QStringLiteral("Upload bailed after yield — .part kept on phone"));
        return Step::end;
    }
    m_batch.setItemStatus(upload.index, Status::completed);
    m_batch.setItemBytes(upload.index, upload.item.size);
    const double seconds = double(upload.elapsed.nsecsElapsed()) / 1e9;
    const double megabytesPerSecond =
        seconds > 0 ? double(upload.item.size) / 1048576.0 / seconds : 0.0;
    m_run->logTransfer(LogLevel::info, QStringLiteral("Upload completed"),
                      {{QStringLiteral("file"), upload.item.fileName},
                       {QStringLiteral("bytes"), upload.item.size},
                       {QStringLiteral("ms"), qint64(seconds * 1000)},
                       {QStringLiteral("MBps"), QString::asprintf("%.1f", megabytesPerSecond)}});
    return Step::next;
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
    const QString folder = PhonePath::parent(item.remotePath);
    const QString name = PhonePath::name(item.remotePath);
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
    m_run->logTransfer(LogLevel::warn, QStringLiteral("Upload record not written"),
                      {{QStringLiteral("file"), fileName}, {QStringLiteral("error"), reason}});
}

QCoro::Task<UploadRunner::Step> UploadRunner::failUnanswered(QUuid itemId, qsizetype hint,
                                                             ClientError error)
{
    const ClientPtr client = m_client;
    m_run->logTransfer(LogLevel::warn, QStringLiteral("Upload not answered in time"),
                      {{QStringLiteral("error"), error.logText()}});
    if (m_run->failItem(itemId, hint, TransferFailure::unansweredText()) == Step::end)
        co_return Step::end;
    // A phone that is slow with one file (writing a large one out, busy with
    // something else) is not a lost phone: the batch goes on while it
    // answers its heartbeat.
    const TransferClient::Result<TransferClient::DeviceInfo> answer =
        co_await client->heartbeat(m_token);
    if (!m_run->goesOn())
        co_return Step::end;
    if (answer.ok() || !TransferFailure::isConnectionError(answer.error())) {
        m_run->logTransfer(LogLevel::info, QStringLiteral("The phone still answers — going on"));
        co_return Step::next;
    }
    m_run->logTransfer(LogLevel::warn, QStringLiteral("The phone does not answer its heartbeat"),
                      {{QStringLiteral("error"), answer.error().logText()}});
    co_return m_run->failAfter(itemId, hint);
}
