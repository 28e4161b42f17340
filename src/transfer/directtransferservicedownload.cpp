// The download batch of DirectTransferService: phone files into a local
// folder, one after the other, through ".part" files that a later attempt
// resumes.
//
// A file reaches its final name only complete and in one rename. An existing
// file that the user chose to replace stays in place until then, so a failed
// download never costs the user the old copy; a file that appeared at the
// target meanwhile (nobody was asked about it) is never overwritten: the new
// file then takes a free name beside it.

#include "transfer/directtransferservice.h"

#include "platform/safepath.h"
#include "platform/sleep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString incompleteText(qint64 received, qint64 expected)
{
    return QCoreApplication::translate("DirectTransferService",
                                       "The download ended early: %1 of %2 bytes arrived.")
        .arg(received)
        .arg(expected);
}

QString moveFailedText(int error)
{
    return QCoreApplication::translate("DirectTransferService",
                                       "The downloaded file could not be put in place: %1")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString lastComponent(const QByteArray &nativePath)
{
    return QFile::decodeName(nativePath.mid(nativePath.lastIndexOf('/') + 1));
}

// The length of a regular file, or nothing when there is none (or it is
// something else, such as a folder).
std::optional<qint64> regularFileSize(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    if (::lstat(nativePath.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return qint64(info.st_size);
}

bool pathExists(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    return ::lstat(nativePath.constData(), &info) == 0;
}

bool isFolder(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    return ::lstat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Moves `from` to `to` unless something exists at `to`. EEXIST when it does;
// another errno when the move failed for another reason.
int moveWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails on an
    // existing name just as well.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Neither is available (some removable media): check, then move.
    if (pathExists(to))
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

QCoro::Task<> DirectTransferService::executeDownloads(QByteArray destination, ClientPtr client,
                                                      qint64 generation, CancellationToken token)
{
    QPointer<DirectTransferService> self(this);
    qint64 totalSize = 0;
    for (const TransferItem &item : std::as_const(m_items)) {
        if (qAddOverflow(totalSize, item.size, &totalSize))
            totalSize = std::numeric_limits<qint64>::max();
    }
    logDownloadStarted(generation);
    co_await client->startDownloadSession(m_items.size(), totalSize, token);

    if (self) {
        const qsizetype count = m_items.size();
        for (qsizetype i = 0; i < count; ++i) {
            if (shouldStop(generation, token)) {
                stopDownloads(i, count, generation, token);
                break;
            }
            setCurrentIndex(i);
            if (i >= m_items.size())
                break; // the list was cleared under the batch
            const Status status = m_items[i].status;
            if (status == Status::completed || status == Status::skipped)
                continue;
            const DownloadStep step =
                co_await downloadItem(destination, client, generation, token, i, count);
            if (!self || step == DownloadStep::end)
                break;
        }
    }

    const bool completed = self && endBeaconCompleted();
    co_await client->endDownloadSession(completed);
    if (self)
        logDownloadEnded(finishIfCurrent(generation), generation);
}

QCoro::Task<DirectTransferService::DownloadStep>
DirectTransferService::downloadItem(QByteArray destination, ClientPtr client, qint64 generation,
                                    CancellationToken token, qsizetype position, qsizetype count)
{
    QPointer<DirectTransferService> self(this);
    int index = int(position);
    setItemStatus(index, Status::downloading);
    // The fields that never change; the item itself is looked up again by id
    // after every wait.
    const TransferItem item = m_items[index];

    const SafePath::LocalPath target = SafePath::downloadTarget(destination, item.relativePath);
    if (!target.isValid())
        co_return failDownload(item.id, index, generation, target.errorText(), false);
    logTransfer(LogLevel::info, QStringLiteral("Downloading"),
                {{QStringLiteral("index"), qint64(position + 1)},
                 {QStringLiteral("total"), qint64(count)},
                 {QStringLiteral("file"), item.fileName},
                 {QStringLiteral("size"), item.size}});

    QByteArray finalPath = target.nativePath;
    bool replace = false;
    if (pathExists(finalPath)) {
        logFileOps(LogLevel::info, QStringLiteral("File exists, asking user"),
                   {{QStringLiteral("file"), item.fileName}});
        const std::optional<ConflictChoice> choice =
            co_await askConflict(item.fileName, generation, token);
        if (!self || !choice)
            co_return DownloadStep::end;
        index = indexOfItem(item.id, index);
        if (index < 0)
            co_return DownloadStep::end;
        switch (*choice) {
        case ConflictChoice::skip:
            setItemStatus(index, Status::skipped);
            co_return DownloadStep::next;
        case ConflictChoice::replace:
            // Nothing is removed before the new file is complete.
            replace = true;
            break;
        case ConflictChoice::keepBoth:
            finalPath = uniqueLocalURL(finalPath);
            break;
        }
    }

    const QByteArray partPath = finalPath + ".part";
    for (const QByteArray &path : {finalPath, partPath}) {
        const SafePath::LocalPath checked = SafePath::checkInside(destination, path);
        if (!checked.isValid())
            co_return failDownload(item.id, index, generation, checked.errorText(), false);
    }

    qint64 offset = 0;
    const std::optional<qint64> partSize = regularFileSize(partPath);
    if (partSize && *partSize >= 1 && *partSize < item.size) {
        offset = *partSize;
        setItemBytes(index, offset);
        logTransfer(
            LogLevel::info, QStringLiteral("Resuming from .part"),
            {{QStringLiteral("partSize"), offset}, {QStringLiteral("totalSize"), item.size}});
        ::truncate(partPath.constData(), offset);
    } else if (partSize) {
        ::unlink(partPath.constData());
    }

    // The client makes the missing folders, refusing any symbolic link on
    // the way.
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries
    // twice when the coroutine resumes.
    const TransferClient::DownloadProgress progress = progressCallback(generation, index, item.id);
    const TransferClient::Result<void> result = co_await client->downloadFile(
        item.remotePath, destination, partPath, offset, true, progress, token);
    if (!self)
        co_return DownloadStep::end;
    if (!result.ok())
        co_return failDownload(item.id, index, generation, result.error().description(),
                               isConnectionError(result.error()));

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(token);
    if (!self)
        co_return DownloadStep::end;
    if (!isCurrent(generation) || token.isCancelled() || m_isCancelled) {
        logTransfer(LogLevel::info, QStringLiteral("Download bailed after yield"),
                    {{QStringLiteral("index"), qint64(position + 1)},
                     {QStringLiteral("gen"), m_generation},
                     {QStringLiteral("myGen"), generation},
                     {QStringLiteral("isCancelled"), m_isCancelled},
                     {QStringLiteral("taskCancelled"), token.isCancelled()}});
        co_return DownloadStep::end;
    }
    index = indexOfItem(item.id, index);
    if (index < 0)
        co_return DownloadStep::end;

    const qint64 received = regularFileSize(partPath).value_or(0);
    if (received < item.size)
        co_return failDownload(item.id, index, generation, incompleteText(received, item.size),
                               false);
    logTransfer(LogLevel::debug, QStringLiteral("Renaming .part to final"),
                {{QStringLiteral("file"), lastComponent(finalPath)}});
    if (const std::optional<QString> error =
            moveIntoPlace(destination, partPath, finalPath, replace))
        co_return failDownload(item.id, index, generation, *error, false);
    setItemStatus(index, Status::completed);
    setItemBytes(index, item.size);
    logTransfer(LogLevel::info, QStringLiteral("Download completed"),
                {{QStringLiteral("file"), item.fileName}});
    co_return DownloadStep::next;
}

DirectTransferService::DownloadStep
DirectTransferService::failDownload(const QUuid &itemId, qsizetype hint, qint64 generation,
                                    const QString &description, bool connectionError)
{
    const int index =
        markFailed(itemId, hint, generation, description, QStringLiteral("Download failed"));
    if (index < 0)
        return DownloadStep::end;
    if (!connectionError)
        return DownloadStep::next;
    failRemaining(index + 1, false);
    return DownloadStep::end;
}

void DirectTransferService::stopDownloads(qsizetype position, qsizetype count, qint64 generation,
                                          const CancellationToken &token)
{
    logTransfer(LogLevel::info, QStringLiteral("Download loop cancelled"),
                {{QStringLiteral("index"), qint64(position + 1)},
                 {QStringLiteral("total"), qint64(count)},
                 {QStringLiteral("gen"), m_generation},
                 {QStringLiteral("myGen"), generation},
                 {QStringLiteral("isCancelled"), m_isCancelled},
                 {QStringLiteral("taskCancelled"), token.isCancelled()}});
    // The items of a superseded batch belong to the cancel or to the newer
    // batch: marking them here would fail files that are still to come.
    if (isCurrent(generation))
        markStopped(position, m_isCancelled ? Status::cancelled : Status::failed);
}

std::optional<QString> DirectTransferService::moveIntoPlace(const QByteArray &destination,
                                                            const QByteArray &part,
                                                            QByteArray &target, bool replace)
{
    // A few free names at most: each is taken only if it appears between
    // the look-up and the move.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const SafePath::LocalPath checked = SafePath::checkInside(destination, target);
        if (!checked.isValid())
            return checked.errorText();
        if (replace) {
            // The user chose to replace what is there, a folder included; a
            // file is replaced in the same rename that brings the new one.
            if (isFolder(target))
                QDir(QFile::decodeName(target)).removeRecursively();
            if (::rename(part.constData(), target.constData()) == 0)
                return std::nullopt;
            return moveFailedText(errno);
        }
        const int error = moveWithoutReplacing(part, target);
        if (error == 0)
            return std::nullopt;
        if (error != EEXIST)
            return moveFailedText(error);
        target = uniqueLocalURL(target);
        logTransfer(LogLevel::info, QStringLiteral("Target appeared during download, keeping both"),
                    {{QStringLiteral("file"), lastComponent(target)}});
    }
    return moveFailedText(EEXIST);
}

void DirectTransferService::logDownloadStarted(qint64 generation) const
{
    logTransfer(
        LogLevel::debug, QStringLiteral("executeDownloads started"),
        {{QStringLiteral("gen"), generation}, {QStringLiteral("count"), qint64(m_items.size())}});
}

void DirectTransferService::logDownloadEnded(bool current, qint64 generation) const
{
    if (current) {
        logTransfer(LogLevel::info, QStringLiteral("Download batch complete"),
                    {{QStringLiteral("completed"), completedCount()},
                     {QStringLiteral("failed"), failedCount()},
                     {QStringLiteral("skipped"), skippedCount()}});
    } else {
        logTransfer(
            LogLevel::debug, QStringLiteral("Download loop ended, gen mismatch"),
            {{QStringLiteral("selfGen"), m_generation}, {QStringLiteral("myGen"), generation}});
    }
}
