// The retry of failed items: the failed items of the last batch run once
// more, with the client and the destination that the batch was given.
//
// Uploads run the upload batch again over the same items and local files.
// Downloads run a lean loop of their own: pending items only, no conflict
// question, resumption from a ".part" file, and an end at the first
// connection error. It refuses the same targets as the download batch, and
// a file reaches its name only complete; what exists there by then is never
// overwritten unless the user chose to replace for the whole batch: the
// file takes a free name beside it instead.

#include "transfer/directtransferservice.h"

#include "platform/localname.h"
#include "platform/safepath.h"
#include "platform/sleep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace {

QString incompleteText(qint64 received, qint64 expected)
{
    return QCoreApplication::translate("DirectTransferService",
                                       "The download ended early: %1 of %2 bytes arrived.")
        .arg(received)
        .arg(expected);
}

// The length of a regular file, or nothing when there is none.
std::optional<qint64> regularFileSize(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    if (::lstat(nativePath.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return qint64(info.st_size);
}

} // namespace

void DirectTransferService::retryFailed()
{
    if (m_isTransferring || isPreparingUpload()) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("retryFailed ignored — transfer already in progress"));
        return;
    }
    if (countOf(Status::failed) == 0) {
        logTransfer(LogLevel::debug, QStringLiteral("retryFailed — nothing to retry"));
        return;
    }
    if (!m_retryClient) {
        logTransfer(LogLevel::warn, QStringLiteral("retryFailed — no captured client context"));
        return;
    }
    // The retry starts with a fresh handshake.
    m_retryClient->rebuildSessions();
    switch (m_direction) {
    case TransferDirection::toPhone:
        if (m_retryUploadLocalURLs && m_retryUploadRemoteDestDir)
            retryFailedUploads(*m_retryUploadLocalURLs, *m_retryUploadRemoteDestDir, m_retryClient);
        else
            logTransfer(LogLevel::warn, QStringLiteral("retryFailed (upload) — no upload context"));
        break;
    case TransferDirection::toMac:
        if (m_retryDownloadDestination)
            retryFailedDownloads(*m_retryDownloadDestination, m_retryClient);
        else
            logTransfer(LogLevel::warn,
                        QStringLiteral("retryFailed (download) — no destination context"));
        break;
    }
}

void DirectTransferService::makeFailedPending()
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].status != Status::failed)
            continue;
        setItemStatus(int(i), Status::pending);
        setItemBytes(int(i), 0);
        setItemError(int(i), std::nullopt);
    }
}

void DirectTransferService::retryFailedDownloads(const QByteArray &destination, ClientPtr client)
{
    if (m_isTransferring) {
        logTransfer(LogLevel::warn,
                    QStringLiteral("retryFailed ignored — transfer already in progress"));
        return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Retrying ") + QString::number(failedCount()) +
                                    QStringLiteral(" failed items"));
    makeFailedPending();
    setTransferring(true);
    setBytesPerSecond(0);
    m_speedSamples.clear();
    m_isCancelled = false;
    launchBatch([this, destination, client = std::move(client)](qint64 generation,
                                                                CancellationToken token) {
        return retryDownloadLoop(destination, client, generation, std::move(token));
    });
}

void DirectTransferService::retryFailedUploads(const QList<QByteArray> &localPaths,
                                               const QString &remoteDestDir, ClientPtr client)
{
    logTransfer(LogLevel::info, QStringLiteral("Retrying ") + QString::number(failedCount()) +
                                    QStringLiteral(" failed uploads"));
    makeFailedPending();
    setTransferring(true);
    setCurrentIndex(0);
    setBytesPerSecond(0);
    m_speedSamples.clear();
    m_isCancelled = false;
    launchBatch([this, localPaths, remoteDestDir,
                 client = std::move(client)](qint64 generation, CancellationToken token) {
        return executeUploads(localPaths, remoteDestDir, client, generation, std::move(token));
    });
}

QCoro::Task<> DirectTransferService::retryDownloadLoop(QByteArray destination, ClientPtr client,
                                                       qint64 generation, CancellationToken token)
{
    QPointer<DirectTransferService> self(this);
    qint64 pendingCount = 0;
    qint64 pendingBytes = 0;
    for (const TransferItem &item : std::as_const(m_items)) {
        if (item.status != Status::pending)
            continue;
        ++pendingCount;
        if (qAddOverflow(pendingBytes, item.size, &pendingBytes))
            pendingBytes = std::numeric_limits<qint64>::max();
    }
    co_await client->startDownloadSession(pendingCount, pendingBytes, token);

    if (self) {
        const qsizetype count = m_items.size();
        for (qsizetype i = 0; i < count && i < m_items.size(); ++i) {
            if (m_items[i].status != Status::pending)
                continue;
            if (shouldStop(generation, token)) {
                // A superseded retry leaves the items to whoever replaced it.
                if (isCurrent(generation))
                    markStopped(i, Status::failed);
                break;
            }
            setCurrentIndex(i);
            const DownloadStep step =
                co_await retryDownloadItem(destination, client, generation, token, i);
            if (!self || step == DownloadStep::end)
                break;
        }
    }

    const bool completed = self && endBeaconCompleted();
    co_await client->endDownloadSession(completed);
    if (self)
        finishIfCurrent(generation);
}

QCoro::Task<DirectTransferService::DownloadStep>
DirectTransferService::retryDownloadItem(QByteArray destination, ClientPtr client,
                                         qint64 generation, CancellationToken token,
                                         qsizetype position)
{
    QPointer<DirectTransferService> self(this);
    int index = int(position);
    setItemStatus(index, Status::downloading);
    const TransferItem item = m_items[index];

    // The same refusals as the download batch: nothing is written outside
    // the destination, and a name the disk would not get back is refused.
    const SafePath::LocalPath target = SafePath::downloadTarget(destination, item.relativePath);
    if (!target.isValid())
        co_return failRetryDownload(item.id, index, generation, target.errorText(), false);
    if (!LocalName::decodesLosslessly(target.nativePath))
        co_return failRetryDownload(item.id, index, generation,
                                    LocalName::notRepresentableText(target.nativePath), false);
    const QByteArray partPath = target.nativePath + ".part";
    const SafePath::LocalPath checkedPart = SafePath::checkInside(destination, partPath);
    if (!checkedPart.isValid())
        co_return failRetryDownload(item.id, index, generation, checkedPart.errorText(), false);
    // A failure shows as the download's own failure.
    QDir().mkpath(QFile::decodeName(target.nativePath.left(target.nativePath.lastIndexOf('/'))));

    qint64 offset = 0;
    const std::optional<qint64> partSize = regularFileSize(partPath);
    if (partSize && *partSize >= 1 && *partSize < item.size)
        offset = *partSize;
    else
        ::unlink(partPath.constData());

    // Named, never a temporary inside the co_await: g++ 12 may destroy such
    // a temporary twice.
    const TransferClient::DownloadProgress progress = progressCallback(generation, index, item.id);
    const TransferClient::Result<void> result = co_await client->downloadFile(
        item.remotePath, destination, partPath, offset, true, progress, token);
    if (!self)
        co_return DownloadStep::end;
    if (!result.ok())
        co_return failRetryDownload(item.id, index, generation, result.error().description(),
                                    isConnectionError(result.error()));
    if (!isCurrent(generation) || token.isCancelled())
        co_return DownloadStep::end;

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(token);
    if (!self || !isCurrent(generation) || token.isCancelled() || m_isCancelled)
        co_return DownloadStep::end;
    index = indexOfItem(item.id, index);
    if (index < 0)
        co_return DownloadStep::end;

    const qint64 received = regularFileSize(partPath).value_or(0);
    if (received < item.size)
        co_return failRetryDownload(item.id, index, generation, incompleteText(received, item.size),
                                    false);
    QByteArray finalPath = target.nativePath;
    const bool replace = m_rememberedChoice == ConflictChoice::replace;
    if (const std::optional<QString> error =
            moveIntoPlace(destination, partPath, finalPath, replace))
        co_return failRetryDownload(item.id, index, generation, *error, false);
    setItemStatus(index, Status::completed);
    setItemBytes(index, item.size);
    co_return DownloadStep::next;
}

DirectTransferService::DownloadStep
DirectTransferService::failRetryDownload(const QUuid &itemId, qsizetype hint, qint64 generation,
                                         const QString &description, bool connectionError)
{
    if (markFailed(itemId, hint, generation, description,
                   QStringLiteral("Retry download failed")) < 0)
        return DownloadStep::end;
    // The items after it keep their state; a later retry takes them up.
    return connectionError ? DownloadStep::end : DownloadStep::next;
}
