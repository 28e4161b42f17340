// The starts of an upload batch. A selection of files and folders is listed
// on a worker (UploadPlanner) while isPreparing is raised; a list of files
// already known (a stored folder transfer resumed) starts at once. The run
// itself is UploadRunner's.

#include "transfer/directtransferservice.h"

#include "platform/sleep.h"
#include "transfer/uploadplanner.h"
#include "transfer/uploadrunner.h"

#include <QFuture>
#include <QPointer>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

void DirectTransferService::startUpload(const QList<QByteArray> &localPaths,
                                        const QString &remoteDestDir,
                                        std::shared_ptr<TransferClient> client)
{
    if (m_isTransferring || isPreparingUpload()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("startUpload ignored — transfer already in progress"));
        return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                {{QStringLiteral("count"), qint64(localPaths.size())},
                 {QStringLiteral("dest"), remoteDestDir}});

    // A chosen folder may hold tens of thousands of files: they are listed on
    // a worker while the window shows the preparation.
    setPreparingCount(localPaths.size());
    setPreparing(true);
    // The generation that launchBatch() is about to start.
    m_uploadPreparation = m_generation + 1;
    launchBatch([this, localPaths, remoteDestDir,
                 client = std::move(client)](qint64 generation, CancellationToken token) {
        return prepareAndExecuteUploads(localPaths, remoteDestDir, client, generation,
                                        std::move(token));
    });
}

QCoro::Task<> DirectTransferService::prepareAndExecuteUploads(QList<QByteArray> localPaths,
                                                              QString remoteDestDir,
                                                              ClientPtr client, qint64 generation,
                                                              CancellationToken token)
{
    QPointer<DirectTransferService> self(this);
    const auto stop = std::make_shared<std::atomic_bool>(false);
    const CancellationRegistration stopOnCancel = token.onCancelled([stop] { *stop = true; });
    QFuture<UploadPlanner::Prepared> expanding =
        QtConcurrent::run(&UploadPlanner::listSelection, localPaths, remoteDestDir, stop);
    // However quickly the listing ends, startUpload() returns first: the
    // preparation is always observed the same way.
    if (!co_await yieldToEventLoop(token))
        co_return;
    UploadPlanner::Prepared prepared = co_await expanding;
    // A cancel, or a start that replaced this one, has already put the
    // preparation flags right.
    if (!self || !isCurrent(generation) || token.isCancelled())
        co_return;
    m_uploadPreparation = -1;
    if (prepared.leftOut > 0) {
        logTransfer(LogLevel::info, QStringLiteral("Special files left out"),
                    {{QStringLiteral("count"), prepared.leftOut}});
    }
    if (prepared.localPaths.isEmpty()) {
        endPreparation();
        logTransfer(LogLevel::warn,
                    QStringLiteral("No files to upload (directories may be empty)"));
        co_return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Upload expanded"),
                {{QStringLiteral("files"), qint64(prepared.localPaths.size())}});

    // Running before no longer preparing: an observer never sees the
    // service idle in between.
    beginBatch(std::move(prepared.items), TransferDirection::toPhone, prepared.leftOut);
    endPreparation();
    m_conflict.forgetChoice();
    setDidAutoRetry(false);
    m_retry.rememberUpload(client, prepared.localPaths, remoteDestDir);

    co_await UploadRunner::runBatch(
        BatchRun(*this, std::move(client), generation, std::move(token)),
        std::move(prepared.localPaths), std::move(remoteDestDir));
}

// Uploads of a list of files that is already known, with their places below
// the destination: nothing is listed, so the batch starts at once.
void DirectTransferService::startUploadOfFiles(const QList<QByteArray> &localPaths,
                                               const QStringList &relativePaths,
                                               const QString &remoteDestDir,
                                               std::shared_ptr<TransferClient> client)
{
    if (m_isTransferring || isPreparingUpload()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("startUpload ignored — transfer already in progress"));
        return;
    }
    if (localPaths.isEmpty() || localPaths.size() != relativePaths.size()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("No files to upload (directories may be empty)"));
        return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                {{QStringLiteral("count"), qint64(localPaths.size())},
                 {QStringLiteral("dest"), remoteDestDir}});

    beginBatch(UploadPlanner::makeItems(localPaths, relativePaths, remoteDestDir),
               TransferDirection::toPhone);
    endPreparation();
    m_conflict.forgetChoice();
    setDidAutoRetry(false);
    m_retry.rememberUpload(client, localPaths, remoteDestDir);

    launchBatch([this, localPaths, remoteDestDir,
                 client = std::move(client)](qint64 generation, CancellationToken token) {
        return UploadRunner::runBatch(BatchRun(*this, client, generation, std::move(token)),
                                      localPaths, remoteDestDir);
    });
}
