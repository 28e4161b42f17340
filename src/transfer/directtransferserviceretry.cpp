// The retry of failed items: the failed items of the last batch run once
// more, with the destination that the batch was given, on the client of the
// window's connection (the batch's own when no connection is set). When
// the phone connects again, the connection replaces its client, and the one
// the batch was given is left behind: it may point at an address the phone
// no longer answers at, and nobody watches it any more. The connection's
// client serves a retry only when it is pinned to the batch's phone: the
// items name that phone's files and folders.
//
// Uploads run the upload batch again over the same items and local files.
// Downloads run a lean loop of their own (DownloadRunner::runRetry):
// pending items only, no conflict question, and an end at the first
// connection error. A batch that stopped because the phone refused this
// computer is not retried.

#include "transfer/directtransferservice.h"

#include "session/connectionstate.h"
#include "transfer/downloadrunner.h"
#include "transfer/uploadrunner.h"

#include <QPointer>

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
    ClientPtr client = m_retryClient;
    if (client && m_connection) {
        client = m_connection->isConnected() ? m_connection->transferClient() : nullptr;
        if (client && phoneIdentity(*client) != phoneIdentity(*m_retryClient)) {
            // Another phone's client would fetch its files under the names of this one's.
            logTransfer(LogLevel::warn,
                        QStringLiteral("retryFailed — the connected phone is not the batch's"));
            return;
        }
    }
    if (!client) {
        logTransfer(LogLevel::warn, QStringLiteral("retryFailed — no captured client context"));
        return;
    }
    if (m_stoppedForTrust) {
        // Every request would meet the same refusal; pairing again comes first.
        logTransfer(LogLevel::warn,
                    QStringLiteral("retryFailed — the phone refused this computer"));
        return;
    }
    // A cancel of the retry ends it on the client it runs on.
    m_retryClient = client;
    // The retry starts with a fresh handshake.
    client->rebuildSessions();
    switch (m_direction) {
    case TransferDirection::toPhone:
        if (m_retryUploadLocalURLs && m_retryUploadRemoteDestDir)
            retryFailedUploads(*m_retryUploadLocalURLs, *m_retryUploadRemoteDestDir, client);
        else
            logTransfer(LogLevel::warn, QStringLiteral("retryFailed (upload) — no upload context"));
        break;
    case TransferDirection::toComputer:
        if (m_retryDownloadDestination)
            retryFailedDownloads(*m_retryDownloadDestination, client);
        else
            logTransfer(LogLevel::warn,
                        QStringLiteral("retryFailed (download) — no destination context"));
        break;
    }
}

void DirectTransferService::setConnection(const ConnectionState *connection)
{
    m_connection = connection;
}

void DirectTransferService::retryFailedDownloads(const QByteArray &destination, ClientPtr client)
{
    if (m_isTransferring) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("retryFailed ignored — transfer already in progress"));
        return;
    }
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
