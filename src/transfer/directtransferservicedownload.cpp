// The download batch of DirectTransferService, and the one routine that
// fetches an item for the batch and for the retry alike: phone files into a
// local folder, one after the other, through partial files that a later
// attempt continues.
//
// A file reaches its final name only complete and in one rename. An existing
// file that the user chose to replace stays in place until then, so a failed
// download never costs the user the old copy; a folder the user chose to
// replace goes to the Trash, never away for good; and a file that appeared
// at the target meanwhile (nobody was asked about it) is never overwritten:
// the new file then takes a free name beside it.
//
// All local work of an item happens relative to its folder's descriptor
// (LocalFolder), so no check can be outrun by a link swapped in before the
// use that follows it. Only a partial file this engine marked as the start of
// this very file is continued (PartialDownload), and only by the one download
// that holds its lock: a second window copying the same file into the same
// folder leaves it alone.

#include "transfer/directtransferservice.h"

#include "devices/pinnedcertdelegate.h"
#include "platform/localfolder.h"
#include "platform/localname.h"
#include "platform/safepath.h"
#include "platform/sleep.h"
#include "transfer/partialdownload.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

QString trashFailedText(const QByteArray &name)
{
    return QCoreApplication::translate("DirectTransferService",
                                       "The folder \"%1\" could not be moved to the Trash, so "
                                       "nothing was replaced.")
        .arg(LocalName::displayName(name));
}

QString nameMismatchText()
{
    return QCoreApplication::translate(
        "DirectTransferService",
        "The phone named this file differently from its path, so it was not downloaded.");
}

// The phone's path ends in the name it lists: anything else would show the
// user one name and write another.
bool pathEndsInName(const TransferItem &item)
{
    return !item.fileName.isEmpty() &&
           item.remotePath.mid(item.remotePath.lastIndexOf(u'/') + 1) == item.fileName;
}

// The components of a relative path that SafePath accepted, as the disk
// names them.
QList<QByteArray> nativeComponents(const QString &relativePath)
{
    QList<QByteArray> components;
    for (const QString &piece : relativePath.split(u'/', Qt::SkipEmptyParts))
        components.append(QFile::encodeName(piece));
    return components;
}

// A free name beside `name` in `folder` for "keep both".
QByteArray uniqueName(const LocalFolder &folder, const QByteArray &name)
{
    return DirectTransferService::uniqueLocalName(
        name, [&folder](const QByteArray &candidate) { return folder.entry(candidate).exists(); });
}

} // namespace

QString DirectTransferService::phoneIdentity(const TransferClient &client)
{
    if (const std::optional<QString> pinned = client.tlsDelegate()->expectedFingerprint();
        pinned && !pinned->isEmpty())
        return *pinned;
    return client.baseURL();
}

QCoro::Task<> DirectTransferService::executeDownloads(QByteArray destination, ClientPtr client,
                                                      qint64 generation, CancellationToken token)
{
    QPointer<DirectTransferService> self(this);
    qint64 totalSize = 0;
    for (const TransferItem &item : std::as_const(m_items))
        totalSize = SizeSum::add(totalSize, item.size);
    logDownloadStarted(generation);
    co_await client->startDownloadSession(m_items.size(), totalSize, token);

    DownloadRun run{destination, client, generation, token, false, phoneIdentity(*client)};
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
            const DownloadStep step = co_await downloadItem(&run, i, count);
            if (!self || step != DownloadStep::next)
                break;
        }
    }
    // Nothing more goes to a phone that refused this computer.
    if (!run.stoppedForTrust) {
        const bool completed = self && endBeaconCompleted();
        co_await client->endDownloadSession(completed);
    }
    if (self)
        logDownloadEnded(finishIfCurrent(generation), generation);
}

QCoro::Task<DirectTransferService::DownloadStep>
DirectTransferService::downloadItem(DownloadRun *run, qsizetype position, qsizetype count)
{
    QPointer<DirectTransferService> self(this);
    const qint64 generation = run->generation;
    const CancellationToken token = run->token;
    int index = int(position);
    setItemStatus(index, Status::downloading);
    // The fields that never change; the item itself is looked up again by id
    // after every wait.
    const TransferItem item = m_items[index];

    // Where the file goes, refused before anything is asked or written.
    const SafePath::LocalPath target = SafePath::downloadTarget(run->destination, item.relativePath);
    if (!target.isValid())
        co_return failDownload(run, item.id, index, target.errorText());
    if (!pathEndsInName(item))
        co_return failDownload(run, item.id, index, nameMismatchText());
    if (!LocalName::decodesLosslessly(target.nativePath))
        co_return failDownload(run, item.id, index,
                               LocalName::notRepresentableText(target.nativePath));
    if (!run->isRetry) {
        logTransfer(LogLevel::info, QStringLiteral("Downloading"),
                    {{QStringLiteral("index"), qint64(position + 1)},
                     {QStringLiteral("total"), qint64(count)},
                     {QStringLiteral("file"), item.fileName},
                     {QStringLiteral("size"), item.size}});
    }

    // The target's folder, made where missing, entered without following a
    // link (or kept from the item before while its path still leads to it);
    // everything after this happens relative to it.
    QList<QByteArray> components = nativeComponents(item.relativePath);
    QByteArray finalName = components.takeLast();
    if (!isKeptFolder(*run, components)) {
        if (std::optional<ClientError> error = enterFolder(run, components))
            co_return failDownload(run, item.id, index, error->description());
    }
    const LocalFolder &folder = *run->folder;

    // What the user chose to replace: that very file or folder, nothing that
    // takes its place later. The retry asks nothing: it replaces only when
    // the user chose to replace for the whole batch.
    std::optional<LocalFolder::Entry> replacing;
    bool replaceWhatever = false;
    const LocalFolder::Entry existing = folder.entry(finalName);
    if (run->isRetry) {
        replaceWhatever = m_rememberedChoice == ConflictChoice::replace;
    } else if (existing.exists()) {
        logFileOps(LogLevel::info, QStringLiteral("File exists, asking user"),
                   {{QStringLiteral("file"), item.fileName}});
        const bool isFolder = existing.kind == LocalFolder::Kind::folder;
        const std::optional<ConflictChoice> choice =
            co_await askConflict(item.fileName, generation, token, isFolder);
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
            replacing = existing;
            break;
        case ConflictChoice::keepBoth:
            finalName = uniqueName(folder, finalName);
            break;
        }
    }

    const PartialDownload::Mark mark{run->phone, item.remotePath, item.size};
    ClientResult<PartialDownload::Opened> partial = PartialDownload::open(folder, finalName, mark);
    if (!partial.ok())
        co_return failDownload(run, item.id, index, partial.error().description());
    const QByteArray partName = partial.value().name;
    const qint64 offset = partial.value().offset;
    const bool marked = partial.value().marked;
    const LocalFolder::Entry partEntry = partial.value().entry;
    if (offset > 0) {
        setItemBytes(index, offset);
        if (!run->isRetry) {
            logTransfer(
                LogLevel::info, QStringLiteral("Resuming from .part"),
                {{QStringLiteral("partSize"), offset}, {QStringLiteral("totalSize"), item.size}});
        }
    }

    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries
    // twice when the coroutine resumes.
    const TransferClient::DownloadProgress progress = progressCallback(generation, index, item.id);
    LocalTransferFile file = std::move(partial.value().file);
    // The client closes its descriptor when the fetch ends; this one keeps
    // the partial file locked up to its rename, so no other download can
    // cut or take it in between.
    const LocalTransferFile writerLock = file.duplicate();
    const TransferClient::Result<void> result = co_await run->client->downloadInto(
        item.remotePath, std::move(file), offset, item.size, true, progress, token);
    if (!self)
        co_return DownloadStep::end;
    if (!result.ok()) {
        // A partial file without a mark can never be continued: it would only
        // stay behind as clutter.
        if (!marked && folder.entry(partName).isSameAs(partEntry))
            folder.removeFile(partName);
        co_return failDownload(run, item.id, index, result.error());
    }

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(token);
    if (!self)
        co_return DownloadStep::end;
    if (!isCurrent(generation) || token.isCancelled() || m_isCancelled) {
        if (!run->isRetry) {
            logTransfer(LogLevel::info, QStringLiteral("Download bailed after yield"),
                        {{QStringLiteral("index"), qint64(position + 1)},
                         {QStringLiteral("gen"), m_generation},
                         {QStringLiteral("myGen"), generation},
                         {QStringLiteral("isCancelled"), m_isCancelled},
                         {QStringLiteral("taskCancelled"), token.isCancelled()}});
        }
        co_return DownloadStep::end;
    }
    index = indexOfItem(item.id, index);
    if (index < 0)
        co_return DownloadStep::end;

    const LocalFolder::Entry received = folder.entry(partName);
    if (!received.isSameAs(partEntry) || received.size < item.size)
        co_return failDownload(run, item.id, index,
                               incompleteText(received.isSameAs(partEntry) ? received.size : 0,
                                              item.size));
    if (!run->isRetry) {
        logTransfer(LogLevel::debug, QStringLiteral("Renaming .part to final"),
                    {{QStringLiteral("file"), QFile::decodeName(finalName)}});
    }
    if (const std::optional<QString> error =
            moveIntoPlace(folder, partName, finalName, replacing, replaceWhatever))
        co_return failDownload(run, item.id, index, *error);
    setItemStatus(index, Status::completed);
    setItemBytes(index, item.size);
    if (!run->isRetry) {
        logTransfer(LogLevel::info, QStringLiteral("Download completed"),
                    {{QStringLiteral("file"), item.fileName}});
    }
    co_return DownloadStep::next;
}

std::optional<ClientError> DirectTransferService::enterFolder(DownloadRun *run,
                                                             const QList<QByteArray> &components)
{
    run->folder.reset();
    ClientResult<LocalFolder> destination = LocalFolder::open(run->destination);
    if (!destination.ok())
        return destination.error();
    ClientResult<LocalFolder> opened = destination.value().descend(components);
    if (!opened.ok())
        return opened.error();
    run->folder = std::move(opened).value();
    run->folderComponents = components;
    run->folderEntry = run->folder->entry(".");
    return std::nullopt;
}

bool DirectTransferService::isKeptFolder(const DownloadRun &run,
                                         const QList<QByteArray> &components)
{
    if (!run.folder || !run.folderEntry.exists() || run.folderComponents != components)
        return false;
    // Its path still leads to it: nothing was moved, removed or put in its
    // place since it was entered. One look instead of entering it again.
    QByteArray path = run.destination;
    for (const QByteArray &component : components) {
        if (!path.endsWith('/'))
            path += '/';
        path += component;
    }
    struct stat info = {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == run.folderEntry.device && info.st_ino == run.folderEntry.inode;
}

DirectTransferService::DownloadStep DirectTransferService::failDownload(DownloadRun *run,
                                                                        const QUuid &itemId,
                                                                        qsizetype hint,
                                                                        const ClientError &error)
{
    switch (failureKind(error)) {
    case FailureKind::trust:
        if (stopForTrust(itemId, hint, run->generation, error, downloadFailedMessage(*run)))
            run->stoppedForTrust = true;
        return DownloadStep::end;
    case FailureKind::connection:
        return failDownload(run, itemId, hint, error.description(), true);
    case FailureKind::item:
        break;
    }
    return failDownload(run, itemId, hint, error.description(), false);
}

DirectTransferService::DownloadStep
DirectTransferService::failDownload(DownloadRun *run, const QUuid &itemId, qsizetype hint,
                                    const QString &description, bool connectionError)
{
    const int index =
        markFailed(itemId, hint, run->generation, description, downloadFailedMessage(*run));
    if (index < 0)
        return DownloadStep::end;
    if (!connectionError)
        return DownloadStep::next;
    // The batch fails what is left. A retry fails what it had still to
    // fetch, so those files stay listed as failed and can be retried again;
    // the files it was not asked to fetch keep their state.
    if (run->isRetry)
        failPending(index + 1);
    else
        failRemaining(index + 1, false);
    return DownloadStep::end;
}

QString DirectTransferService::downloadFailedMessage(const DownloadRun &run)
{
    return run.isRetry ? QStringLiteral("Retry download failed")
                       : QStringLiteral("Download failed");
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

std::optional<QString> DirectTransferService::moveIntoPlace(
    const LocalFolder &folder, const QByteArray &part, QByteArray &target,
    const std::optional<LocalFolder::Entry> &replacing, bool replaceWhatever)
{
    // A few free names at most: each is taken only if it appears between
    // the look-up and the move.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Without anything chosen to replace, the rename itself tells whether
        // the name is taken.
        const LocalFolder::Entry there =
            replaceWhatever || replacing ? folder.entry(target) : LocalFolder::Entry{};
        const bool chosen =
            there.exists() && (replaceWhatever || (replacing && there.isSameAs(*replacing)));
        if (chosen && there.kind == LocalFolder::Kind::folder) {
            // A folder is never deleted for a file: the Trash keeps it for
            // the user to take back.
            if (const std::optional<QString> error = folder.moveFolderToTrash(target, there)) {
                logFileOps(LogLevel::error, QStringLiteral("Could not move folder to Trash"),
                           {{QStringLiteral("file"), QFile::decodeName(target)},
                            {QStringLiteral("error"), *error}});
                return trashFailedText(target);
            }
            logFileOps(LogLevel::info, QStringLiteral("Moved folder to Trash for replace"),
                       {{QStringLiteral("file"), QFile::decodeName(target)}});
            continue;
        }
        if (chosen) {
            // A file is replaced in the same rename that brings the new one.
            const int error = folder.rename(part, target, true);
            return error == 0 ? std::nullopt : std::optional<QString>(moveFailedText(error));
        }
        const int error = folder.rename(part, target, false);
        if (error == 0)
            return std::nullopt;
        if (error != EEXIST)
            return moveFailedText(error);
        target = uniqueName(folder, target);
        logTransfer(LogLevel::info, QStringLiteral("Target appeared during download, keeping both"),
                    {{QStringLiteral("file"), QFile::decodeName(target)}});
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
