#include "transfer/directtransferservice.h"

#include "platform/async/clock.h"
#include "platform/publish.h"
#include "session/client/batchbeacons.h"
#include "transfer/downloadplanner.h"
#include "transfer/downloadrunner.h"
#include "transfer/uploadrunner.h"
#include "transfer/uploadstart.h"

#include <QFile>

#include <utility>

namespace {

// The end beacon of a cancelled batch. Holds the client itself: nothing waits
// for this task, and the service may be gone before the phone answers.
QCoro::Task<> sendCancelBeacon(std::shared_ptr<TransferClient> client,
                               DirectTransferService::TransferDirection direction)
{
    switch (direction) {
    case DirectTransferService::TransferDirection::toPhone:
        co_await BatchBeacons::endUploadSession(*client, false);
        break;
    case DirectTransferService::TransferDirection::toComputer:
        co_await BatchBeacons::endDownloadSession(*client, false);
        break;
    }
}

} // namespace

DirectTransferService::DirectTransferService(QObject *parent)
    : DirectTransferService(Options{}, parent)
{
}

DirectTransferService::DirectTransferService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_transferLog(m_options.transferLog ? m_options.transferLog
                                          : logFunction(AppLogger::transfer()))
    , m_fileOpsLog(m_options.fileOpsLog ? m_options.fileOpsLog : logFunction(AppLogger::fileOps()))
    , m_batch(m_options.clock ? *m_options.clock : Clock::monotonic())
{
}

// Dropping the task handle cancels the running batch, and dropping the
// question wakes its waiter with no answer: the batch then wakes from the
// event loop, finds the service gone and only sends its end beacon.
DirectTransferService::~DirectTransferService() = default;

// --- published scalars ---

void DirectTransferService::setPreparing(bool preparing)
{
    publish(this, m_isPreparing, preparing, &DirectTransferService::isPreparingChanged);
}

void DirectTransferService::setPreparingCount(qint64 count)
{
    publish(this, m_preparingCount, count, &DirectTransferService::preparingCountChanged);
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

// --- batch control ---

void DirectTransferService::beginNewBatch(QList<TransferItem> items, TransferDirection direction,
                                          UploadLeftOut leftOut)
{
    m_batch.setItems(std::move(items), leftOut);
    setTransferring(true);
    m_batch.setCurrentIndex(0);
    m_batch.restartSpeed();
    m_isCancelled = false;
    m_stoppedForTrust = false;
    setDirection(direction);
    endPreparation();
    m_conflict.forgetChoice();
    setDidAutoRetry(false);
}

void DirectTransferService::launchBatch(
    std::function<QCoro::Task<>(qint64, CancellationToken)> body)
{
    ++m_generation;
    // A question belongs to the batch that asked it and ends with it.
    m_conflict.close();
    m_activeTask.cancel();
    const qint64 generation = m_generation;
    m_activeTask = TaskHandle::start([body = std::move(body), generation](CancellationToken token) {
        return body(generation, std::move(token));
    });
}

void DirectTransferService::startDownload(const QList<TransferClient::FileEntry> &files,
                                          const QString &basePath, const QString &destination,
                                          std::shared_ptr<TransferClient> client)
{
    if (m_isTransferring || isPreparingUpload()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("startDownload ignored — transfer already in progress"));
        return;
    }
    logTransfer(
        LogLevel::info, QStringLiteral("Starting download"),
        {{QStringLiteral("count"), qint64(files.size())}, {QStringLiteral("dest"), destination}});

    beginNewBatch(DownloadPlanner::makeItems(files, basePath), TransferDirection::toComputer);

    const QByteArray nativeDestination = QFile::encodeName(destination);
    m_retry.rememberDownload(client, nativeDestination);

    launchBatch([this, nativeDestination, client = std::move(client)](qint64 generation,
                                                                      CancellationToken token) {
        return DownloadRunner::runBatch(BatchRun(*this, client, generation, std::move(token)),
                                        nativeDestination);
    });
}

bool DirectTransferService::uploadMayStart()
{
    if (!m_isTransferring && !isPreparingUpload())
        return true;
    logTransfer(LogLevel::warn, QStringLiteral("startUpload ignored — transfer already in progress"));
    return false;
}

void DirectTransferService::startUpload(const QList<QByteArray> &localPaths,
                                        const QString &remoteDestDir,
                                        std::shared_ptr<TransferClient> client, UploadBound bound)
{
    if (!uploadMayStart())
        return;
    UploadStart::ofSelection(*this, localPaths, remoteDestDir, std::move(client), std::move(bound));
}

void DirectTransferService::startUploadOfFiles(const QList<QByteArray> &localPaths,
                                               const QStringList &relativePaths,
                                               const QString &remoteDestDir,
                                               std::shared_ptr<TransferClient> client)
{
    if (!uploadMayStart())
        return;
    UploadStart::ofFiles(*this, localPaths, relativePaths, remoteDestDir, std::move(client));
}

void DirectTransferService::startDownloadOfSelection(
    SelectionDownload selection, std::shared_ptr<TransferClient> client,
    std::function<void(const SelectionEnd &)> ended)
{
    m_downloadPreparation.start(std::move(selection), std::move(client), std::move(ended));
}

void DirectTransferService::cancelPreparation()
{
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

// The failed items of the last batch run once more, with what that batch was
// given, on the client TransferRetry chooses. Uploads run the upload batch
// again over the same items and local files; downloads run a lean loop of
// their own (DownloadRunner::runRetry): pending items only, no conflict
// question, and an end at the first connection error.
void DirectTransferService::retryFailed()
{
    if (m_isTransferring || isPreparingUpload()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("retryFailed ignored — transfer already in progress"));
        return;
    }
    if (m_batch.countOf(Status::failed) == 0) {
        logTransfer(LogLevel::debug, QStringLiteral("retryFailed — nothing to retry"));
        return;
    }
    const TransferRetry::Choice choice = m_retry.choose(m_stoppedForTrust);
    if (!choice.client) {
        logTransfer(LogLevel::warn, choice.refusal);
        return;
    }
    ClientPtr client = choice.client;
    // A cancel of the retry ends it on the client it runs on.
    m_retry.runOn(client);
    // The retry starts with a fresh handshake.
    client->rebuildSessions();
    switch (m_direction) {
    case TransferDirection::toPhone:
        if (!m_retry.uploadLocalPaths() || !m_retry.uploadRemoteDestDir()) {
            logTransfer(LogLevel::warn, QStringLiteral("retryFailed (upload) — no upload context"));
            return;
        }
        relaunchFailed(QStringLiteral(" failed uploads"), true,
                       [this, localPaths = *m_retry.uploadLocalPaths(),
                        remoteDestDir = *m_retry.uploadRemoteDestDir(),
                        client = std::move(client)](qint64 generation, CancellationToken token) {
                           return UploadRunner::runBatch(
                               BatchRun(*this, client, generation, std::move(token)), localPaths,
                               remoteDestDir);
                       });
        break;
    case TransferDirection::toComputer:
        if (!m_retry.downloadDestination()) {
            logTransfer(LogLevel::warn,
                        QStringLiteral("retryFailed (download) — no destination context"));
            return;
        }
        relaunchFailed(QStringLiteral(" failed items"), false,
                       [this, destination = *m_retry.downloadDestination(),
                        client = std::move(client)](qint64 generation, CancellationToken token) {
                           return DownloadRunner::runRetry(
                               BatchRun(*this, client, generation, std::move(token)), destination);
                       });
        break;
    }
}

void DirectTransferService::relaunchFailed(
    const QString &what, bool fromFirstItem,
    std::function<QCoro::Task<>(qint64, CancellationToken)> body)
{
    logTransfer(LogLevel::info,
                QStringLiteral("Retrying ") + QString::number(m_batch.failedCount()) + what);
    m_batch.makeFailedPending();
    setTransferring(true);
    if (fromFirstItem)
        m_batch.setCurrentIndex(0);
    m_batch.restartSpeed();
    m_isCancelled = false;
    launchBatch(std::move(body));
}

void DirectTransferService::cancelTransfer()
{
    logTransfer(LogLevel::info, QStringLiteral("Transfer cancelled by user"),
                {{QStringLiteral("gen"), m_generation},
                 {QStringLiteral("completed"), m_batch.completedCount()},
                 {QStringLiteral("total"), qint64(m_batch.items().size())}});
    endPreparation();
    m_isCancelled = true;
    ++m_generation;
    // Only requests the stop: the batch wakes later from the event loop and
    // finds its generation gone.
    m_activeTask.cancel();
    m_activeTask = TaskHandle();
    // A late answer must not act for a batch that no longer runs.
    m_conflict.close();
    if (const ClientPtr &client = m_retry.client()) {
        client->rebuildSessions();
        // Runs on its own; dropping the task object does not stop it.
        QCoro::Task<> beacon = sendCancelBeacon(client, m_direction);
    }
    m_batch.markStopped(0, Status::cancelled);
    setTransferring(false);
}

void DirectTransferService::reset()
{
    m_conflict.close();
    m_batch.clear();
    setTransferring(false);
    m_batch.setCurrentIndex(0);
    m_batch.restartSpeed();
    m_conflict.forgetChoice();
}

// --- the conflict question ---

void DirectTransferService::resolveConflict(ConflictChoice choice, bool applyToAll)
{
    logFileOps(LogLevel::info, QStringLiteral("Conflict resolved"),
               {{QStringLiteral("choice"), ConflictQuestion::choiceText(choice)},
                {QStringLiteral("applyToAll"), applyToAll},
                {QStringLiteral("file"), m_conflict.fileName().value_or(QStringLiteral("?"))}});
    m_conflict.answer({choice, applyToAll}, m_generation);
}

void DirectTransferService::abandonConflictForLostPhone()
{
    if (!m_conflict.isPending() || !isCurrent(m_conflict.askedBy()))
        return;
    logTransfer(LogLevel::warn, QStringLiteral("Phone lost while a conflict question was pending"),
                {{QStringLiteral("file"), m_conflict.fileName().value_or(QStringLiteral("?"))}});
    // Marked before the batch wakes: it finds no answer and ends, and its
    // end reports these files as failed, not as waiting.
    m_batch.failUnfinishedForLostPhone();
    m_conflict.close();
}

// --- log lines ---

void DirectTransferService::logTransfer(LogLevel level, const QString &message,
                                        const LogContext &context) const
{
    m_transferLog(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}

void DirectTransferService::logFileOps(LogLevel level, const QString &message,
                                       const LogContext &context) const
{
    m_fileOpsLog(level, message, context.isEmpty() ? std::nullopt : std::optional(context));
}
