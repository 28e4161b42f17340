/*
 * Runs the batches of one window, one at a time, and publishes their state. A start passes
 * mayStart(), builds a TransferJob and gives it to startBatch(), which swaps it in for the last
 * job, publishes the new state and runs a body made from a download or upload runner. Selections
 * with folders go through a preparation first and come back through startListedDownload() or
 * startListedUpload(). A retry keeps the current job and gives it another run. The jobs share one
 * context, whose run number goes up with each start, retry and cancel.
 */
#include "transfer/directtransferservice.h"

#include "platform/publish.h"
#include "transfer/batch/batchrun.h"
#include "transfer/download/downloadrunner.h"
#include "transfer/preparation/downloadplanner.h"
#include "transfer/upload/uploadrunner.h"

#include <QFile>

#include <utility>

DirectTransferService::DirectTransferService(QObject *parent)
    : DirectTransferService(Options{}, parent)
{
}

// The first job has no items; it exists so that batch() and conflict() can be read before any
// start. The job is built from the context, so m_context must stay declared before m_current.
DirectTransferService::DirectTransferService(Options options, QObject *parent)
    : QObject(parent)
    , m_context(std::make_shared<TransferJob::Context>(std::move(options)))
    , m_current(TransferJob::create(m_context))
{
}

// The current batch's run wakes from the event loop, finds it no longer
// goes on and only sends its end beacon; a waiting question wakes with no
// answer. The preparations stop with their members.
DirectTransferService::~DirectTransferService()
{
    // Set before the job is abandoned, so whatever that wakes already finds the owner gone. The
    // context is shared and can outlive the service.
    m_context->ownerGone = true;
    m_current->abandon();
}

// --- published scalars ---

void DirectTransferService::setPreparing(bool preparing)
{
    publish(this, m_isPreparing, preparing, &DirectTransferService::isPreparingChanged);
}

void DirectTransferService::setPreparingCount(qint64 count)
{
    publish(this, m_preparingCount, count, &DirectTransferService::preparingCountChanged);
}

void DirectTransferService::showPreparation(qint64 count)
{
    // The count goes out before the flag, so an observer of isPreparingChanged reads the right
    // number at once; endPreparation() goes the other way round and lowers the flag before the
    // count drops to 0.
    setPreparingCount(count);
    setPreparing(true);
}

void DirectTransferService::endPreparation()
{
    setPreparing(false);
    setPreparingCount(0);
}

void DirectTransferService::setDidAutoRetry(bool used)
{
    publish(this, m_didAutoRetry, used, &DirectTransferService::didAutoRetryChanged);
}

void DirectTransferService::setTransferring(bool transferring)
{
    publish(this, m_isTransferring, transferring, &DirectTransferService::isTransferringChanged);
}

void DirectTransferService::setDirection(TransferDirection direction)
{
    publish(this, m_direction, direction, &DirectTransferService::directionChanged);
}

// --- starts ---

bool DirectTransferService::mayStart(const QString &refusal)
{
    // A download's listing is not tested here: a start is accepted while one is under way. An
    // upload's listing counts as a running batch.
    if (!m_isTransferring && !m_uploadPreparation.isRunning())
        return true;
    logTransfer(LogLevel::warn, refusal);
    return false;
}

void DirectTransferService::startBatch(std::shared_ptr<TransferJob> job, ClientPtr client,
                                       TransferJob::Body body)
{
    // The new job is in place before the old one is told to stop, so anything the old one reports
    // from here on no longer comes from the current job. The local pointer keeps the old job alive
    // until this function returns.
    const std::shared_ptr<TransferJob> previous = std::exchange(m_current, std::move(job));
    previous->supersede();
    TransferJob *const current = m_current.get();
    // The handler holds a plain pointer, used only for the comparison. A shared one would be
    // stored in the job's own connection and keep the job alive for good.
    connect(current, &TransferJob::finished, this, [this, current] {
        // A job that was replaced may still finish later; without this test it would clear the
        // flag of the batch that took its place.
        if (current == m_current.get())
            setTransferring(false);
    });
    Q_EMIT batchChanged();
    // Running before no longer preparing: an observer never sees the
    // service idle in between.
    setTransferring(true);
    setDirection(current->direction());
    endPreparation();
    setDidAutoRetry(false);
    // Comes last, so the first step of the body already meets the published state of its own
    // batch.
    current->run(std::move(client), std::move(body));
}

bool DirectTransferService::startDownload(const QList<TransferClient::FileEntry> &files,
                                          const QString &basePath, const QString &destination,
                                          std::shared_ptr<TransferClient> client)
{
    if (!mayStart(QStringLiteral("startDownload ignored — transfer already in progress")))
        return false;
    logTransfer(
        LogLevel::info, QStringLiteral("Starting download"),
        {{QStringLiteral("count"), qint64(files.size())}, {QStringLiteral("dest"), destination}});
    TransferJob::Source source;
    // The destination is kept as bytes in the encoding of local file names. The job stores the
    // same value, and retryFailed() reads it from there.
    source.destination = QFile::encodeName(destination);
    std::shared_ptr<TransferJob> job =
        TransferJob::create(m_context, TransferDirection::toComputer,
                            DownloadPlanner::makeItems(files, basePath), source);
    ++m_context->runNumber;
    // The body owns a copy of the destination, because the run goes on after this function and its
    // locals are gone.
    startBatch(std::move(job), std::move(client),
               [destination = source.destination](std::shared_ptr<BatchRun> run) {
                   return DownloadRunner::runBatch(std::move(run), destination);
               });
    return true;
}

bool DirectTransferService::startListedDownload(const QList<TransferClient::FileEntry> &files,
                                                const QString &basePath,
                                                const QString &destination, ClientPtr client)
{
    // Takes the same way as a direct start, so listed files are refused too when a batch began
    // while the phone was being listed.
    return startDownload(files, basePath, destination, std::move(client));
}

bool DirectTransferService::startUpload(const QList<QByteArray> &localPaths,
                                        const QString &remoteDestDir,
                                        std::shared_ptr<TransferClient> client, UploadBound bound)
{
    if (!mayStart(QStringLiteral("startUpload ignored — transfer already in progress")))
        return false;
    logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                {{QStringLiteral("count"), qint64(localPaths.size())},
                 {QStringLiteral("dest"), remoteDestDir}});
    // The listing is the new batch's first step: the last run ends here,
    // though a cancelled one still shows what its file keeps until the new
    // batch takes over.
    ++m_context->runNumber;
    m_current->supersede(true);
    // True from here on means that the listing began, not that a batch will follow: the items
    // arrive later through startListedUpload(), and a listing that finds nothing starts no batch.
    m_uploadPreparation.start(localPaths, remoteDestDir, std::move(client), std::move(bound));
    return true;
}

void DirectTransferService::startListedUpload(UploadPlanner::Prepared prepared,
                                              QString remoteDestDir, ClientPtr client)
{
    // The listing numbered the batch already.
    startUploadBatch(std::move(prepared.items), prepared.leftOut, std::move(prepared.localPaths),
                     std::move(remoteDestDir), std::move(client));
}

bool DirectTransferService::startUploadOfFiles(const QList<QByteArray> &localPaths,
                                               const QStringList &relativePaths,
                                               const QString &remoteDestDir,
                                               std::shared_ptr<TransferClient> client)
{
    if (!mayStart(QStringLiteral("startUpload ignored — transfer already in progress")))
        return false;
    // The two lists are matched by position, the first local path going to the first relative path
    // and so on. Three paths with two names cannot be paired, so nothing is started.
    if (localPaths.isEmpty() || localPaths.size() != relativePaths.size()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("No files to upload (directories may be empty)"));
        return false;
    }
    logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                {{QStringLiteral("count"), qint64(localPaths.size())},
                 {QStringLiteral("dest"), remoteDestDir}});
    // No listing came before this start, so the number is raised here; startListedUpload() must
    // not raise it a second time.
    ++m_context->runNumber;
    // The left-out counts stay at zero, since no folder is expanded and nothing can be passed
    // over.
    startUploadBatch(UploadPlanner::makeItems(localPaths, relativePaths, remoteDestDir), {},
                     localPaths, remoteDestDir, std::move(client));
    return true;
}

void DirectTransferService::startUploadBatch(QList<TransferItem> items, UploadLeftOut leftOut,
                                             QList<QByteArray> localPaths, QString remoteDestDir,
                                             ClientPtr client)
{
    TransferJob::Source source;
    source.localPaths = std::move(localPaths);
    source.remoteDestDir = std::move(remoteDestDir);
    std::shared_ptr<TransferJob> job = TransferJob::create(
        m_context, TransferDirection::toPhone, std::move(items), source, leftOut);
    // The whole source is copied into the body, and the job gets the same values, so a retry can
    // send the same local files to the same folder.
    startBatch(std::move(job), std::move(client),
               [source](std::shared_ptr<BatchRun> run) {
                   return UploadRunner::runBatch(std::move(run), source.localPaths,
                                                 source.remoteDestDir);
               });
}

void DirectTransferService::startDownloadOfSelection(
    SelectionDownload selection, std::shared_ptr<TransferClient> client,
    std::function<void(const SelectionEnd &)> ended)
{
    // There is no mayStart() here. The question comes up when the listed files start, through
    // startListedDownload().
    m_downloadPreparation.start(std::move(selection), std::move(client), std::move(ended));
}

void DirectTransferService::cancelPreparation()
{
    // A download's listing is ended on its own and leaves the current batch and the run number
    // alone. An upload's listing goes through cancelTransfer(), but only while isPreparing is
    // raised, so a call with nothing being prepared does not cancel a running batch.
    if (!m_downloadPreparation.isRunning()) {
        // An upload's listing is part of its batch and ends with it.
        if (m_isPreparing)
            cancelTransfer();
        return;
    }
    m_downloadPreparation.stop();
    endPreparation();
}

// --- retry ---

// The failed items of the current batch run once more, with what the batch
// was started with, on the client TransferRetry chooses. Uploads run the
// upload batch again over the same items and local files; downloads run a
// lean loop of their own (DownloadRunner::runRetry): pending items only, no
// conflict question, and an end at the first connection error.
void DirectTransferService::retryFailed()
{
    if (!mayStart(QStringLiteral("retryFailed ignored — transfer already in progress")))
        return;
    if (m_current->batch().countOf(Status::failed) == 0) {
        logTransfer(LogLevel::debug, QStringLiteral("retryFailed — nothing to retry"));
        return;
    }
    const TransferRetry::Choice choice =
        m_retry.choose(m_current->client(), m_current->stoppedForTrust());
    // Nothing has been changed up to this point: after a refusal the items are still failed and
    // can be retried later.
    if (!choice.client) {
        logTransfer(LogLevel::warn, choice.refusal);
        return;
    }
    // The retry starts with a fresh handshake.
    choice.client->rebuildSessions();
    // A reference into the current job. The bodies below capture copies of what it holds, so they
    // do not depend on it once they run.
    const TransferJob::Source &source = m_current->source();
    switch (m_current->direction()) {
    case TransferDirection::toPhone:
        // Uploads pass true for `fromFirstItem`, as the upload batch goes over its whole list
        // again; downloads pass false, as their retry loop takes only the pending items.
        retryRun(QStringLiteral(" failed uploads"), true, choice.client,
                 [source](std::shared_ptr<BatchRun> run) {
                     return UploadRunner::runBatch(std::move(run), source.localPaths,
                                                   source.remoteDestDir);
                 });
        break;
    case TransferDirection::toComputer:
        retryRun(QStringLiteral(" failed items"), false, choice.client,
                 [destination = source.destination](std::shared_ptr<BatchRun> run) {
                     return DownloadRunner::runRetry(std::move(run), destination);
                 });
        break;
    }
}

void DirectTransferService::retryRun(const QString &what, bool fromFirstItem, ClientPtr client,
                                     TransferJob::Body body)
{
    // The count must be read before makeFailedPending(), which leaves no failed items to count.
    // With three failed uploads the line reads "Retrying 3 failed uploads".
    logTransfer(LogLevel::info, QStringLiteral("Retrying ") +
                                    QString::number(m_current->batch().failedCount()) + what);
    // The job stays the same, so batchChanged() is not emitted and the window keeps following the
    // same objects. didAutoRetry is left as it is, whereas startBatch() clears it; that is how the
    // window can tell that its automatic retry was used.
    m_current->makeFailedPending();
    setTransferring(true);
    m_current->restart(fromFirstItem);
    ++m_context->runNumber;
    m_current->run(std::move(client), std::move(body));
}

// --- cancel, reset, the question ---

void DirectTransferService::cancelTransfer()
{
    // Logged before anything changes, so the line carries the number of the run being cancelled
    // and the counts it had reached.
    logTransfer(LogLevel::info, QStringLiteral("Transfer cancelled by user"),
                {{QStringLiteral("gen"), m_context->runNumber},
                 {QStringLiteral("completed"), m_current->batch().completedCount()},
                 {QStringLiteral("total"), qint64(m_current->batch().items().size())}});
    endPreparation();
    m_uploadPreparation.stop();
    ++m_context->runNumber;
    m_current->cancel();
    // Cleared at once rather than when the run winds down, so a new start is accepted right after
    // a cancel. The job stays current, and its items can still be read.
    setTransferring(false);
}

void DirectTransferService::reset()
{
    // The job is emptied and not replaced: its objects stay valid for the window, and
    // batchChanged() is not emitted. A choice made for all conflicts is dropped as well, so it
    // cannot carry over into later work.
    m_current->clear();
    setTransferring(false);
    m_current->restart(true);
    m_current->forgetChoice();
}

void DirectTransferService::resolveConflict(ConflictChoice choice, bool applyToAll)
{
    // Written before the answer is passed on, because answering takes the question away and its
    // file name with it. Without a pending question the line shows "?" as the file.
    logFileOps(LogLevel::info, QStringLiteral("Conflict resolved"),
               {{QStringLiteral("choice"), ConflictQuestion::choiceText(choice)},
                {QStringLiteral("applyToAll"), applyToAll},
                {QStringLiteral("file"), conflict().fileName().value_or(QStringLiteral("?"))}});
    m_current->answer({choice, applyToAll});
}

void DirectTransferService::abandonConflictForLostPhone()
{
    if (!conflict().isPending())
        return;
    // The file name has to be logged first, since failing the job closes the question that holds
    // it.
    logTransfer(LogLevel::warn, QStringLiteral("Phone lost while a conflict question was pending"),
                {{QStringLiteral("file"), conflict().fileName().value_or(QStringLiteral("?"))}});
    m_current->failForLostPhone();
}

// --- log lines ---

void DirectTransferService::logTransfer(LogLevel level, const QString &message,
                                        const LogContext &context) const
{
    // A line without context is sent with no payload, not with an empty one.
    m_context->options.transferLog(level, message,
                                   context.isEmpty() ? std::nullopt : std::optional(context));
}

void DirectTransferService::logFileOps(LogLevel level, const QString &message,
                                       const LogContext &context) const
{
    m_context->options.fileOpsLog(level, message,
                                  context.isEmpty() ? std::nullopt : std::optional(context));
}
