// The retry of failed items: the failed items of the last batch run once
// more, with what that batch was given, on the client TransferRetry chooses.
// Uploads run the upload batch again over the same items and local files.
// Downloads run a lean loop of their own (DownloadRunner::runRetry):
// pending items only, no conflict question, and an end at the first
// connection error.

#include "transfer/directtransferservice.h"

#include "transfer/downloadrunner.h"
#include "transfer/uploadrunner.h"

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
    const ClientPtr &client = choice.client;
    // A cancel of the retry ends it on the client it runs on.
    m_retry.runOn(client);
    // The retry starts with a fresh handshake.
    client->rebuildSessions();
    switch (m_direction) {
    case TransferDirection::toPhone:
        if (m_retry.uploadLocalPaths() && m_retry.uploadRemoteDestDir())
            retryFailedUploads(*m_retry.uploadLocalPaths(), *m_retry.uploadRemoteDestDir(),
                               client);
        else
            logTransfer(LogLevel::warn, QStringLiteral("retryFailed (upload) — no upload context"));
        break;
    case TransferDirection::toComputer:
        if (m_retry.downloadDestination())
            retryFailedDownloads(*m_retry.downloadDestination(), client);
        else
            logTransfer(LogLevel::warn,
                        QStringLiteral("retryFailed (download) — no destination context"));
        break;
    }
}

void DirectTransferService::retryFailedDownloads(const QByteArray &destination, ClientPtr client)
{
    logTransfer(LogLevel::info, QStringLiteral("Retrying ") +
                                    QString::number(m_batch.failedCount()) +
                                    QStringLiteral(" failed items"));
    m_batch.makeFailedPending();
    setTransferring(true);
    m_batch.restartSpeed();
    m_isCancelled = false;
    launchBatch([this, destination, client = std::move(client)](qint64 generation,
                                                                CancellationToken token) {
        return DownloadRunner::runRetry(BatchRun(*this, client, generation, std::move(token)),
                                        destination);
    });
}

void DirectTransferService::retryFailedUploads(const QList<QByteArray> &localPaths,
                                               const QString &remoteDestDir, ClientPtr client)
{
    logTransfer(LogLevel::info, QStringLiteral("Retrying ") +
                                    QString::number(m_batch.failedCount()) +
                                    QStringLiteral(" failed uploads"));
    m_batch.makeFailedPending();
    setTransferring(true);
    m_batch.setCurrentIndex(0);
    m_batch.restartSpeed();
    m_isCancelled = false;
    launchBatch([this, localPaths, remoteDestDir,
                 client = std::move(client)](qint64 generation, CancellationToken token) {
        return UploadRunner::runBatch(BatchRun(*this, client, generation, std::move(token)),
                                      localPaths, remoteDestDir);
    });
}
