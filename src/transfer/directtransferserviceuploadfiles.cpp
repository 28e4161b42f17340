/*
 * Turns two lists, local paths and their places below the destination, into batch items, and hands
 * the run to a coroutine through launchBatch(). Both refusals come before the first change of
 * state, so a refused call leaves a running batch and its retry data as they were.
 */
#include "transfer/directtransferservice.h"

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
    // The lists are paired by index: three paths with two places are refused as a whole, just like
    // an empty list.
    if (localPaths.isEmpty() || localPaths.size() != relativePaths.size()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("No files to upload (directories may be empty)"));
        return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Starting upload"),
                {{QStringLiteral("count"), qint64(localPaths.size())},
                 {QStringLiteral("dest"), remoteDestDir}});

    beginBatch(makeUploadItems(localPaths, relativePaths, remoteDestDir),
               TransferDirection::toPhone);
    setPreparing(false);
    setPreparingCount(0);
    m_conflict.forgetChoice();
    setDidAutoRetry(false);
    // Copied here because the launch below moves `client` away; the retry shares the same client.
    m_retryClient = client;
    m_retryUploadLocalURLs = localPaths;
    m_retryUploadRemoteDestDir = remoteDestDir;
    // What is remembered is now an upload, so no earlier download destination may stay beside it.
    m_retryDownloadDestination.reset();

    launchBatch([this, localPaths, remoteDestDir,
                 client = std::move(client)](qint64 generation, CancellationToken token) {
        return executeUploads(localPaths, remoteDestDir, client, generation, std::move(token));
    });
}
