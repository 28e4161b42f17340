// The upload batch of DirectTransferService: local files and folders into a
// phone folder, one file after the other.
//
// The chosen folders are listed on a worker thread. While one file is sent,
// the batch already asks the phone about the next one (check-files is a
// question, so nothing changes on the phone); everything that changes
// something (the admission, the upload, a removal) stays strictly in order.
//
// Preparation walks the chosen folders by their bytes (a name that is not
// valid UTF-8 still names its file) and cleans every name for the phone.
// Every item's phone path must lie strictly below the destination folder,
// so no answer to a conflict question can ever delete the destination
// itself or anything beside it. The phone owns its ".part" files: the batch
// asks for their size and continues one only when its record
// (UploadPartRecords) shows that this computer began it from the same file;
// any other ".part" in the way is put to the user like an existing file.

#include "transfer/directtransferservice.h"

#include "transfer/uploadpartrecords.h"

#include "platform/localname.h"
#include "platform/safepath.h"
#include "platform/sleep.h"
#include "platform/uploadname.h"
#include "wire/phonepath.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

#include <QCoro/QCoroFuture>

#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int maxConflictAnswers = 5; // 409 answers met with a wait

QString rejectedText()
{
    return QStringLiteral("Rejected by device");
}

// Every read, write and removal of an upload record runs on this one
// thread, in the order the batches ask for them: a write waits for the disk
// (it syncs its file), which must never stall the main thread, and a
// removal never overtakes the write before it.
QThreadPool *recordThread()
{
    struct SerialPool : QThreadPool
    {
        SerialPool() { setMaxThreadCount(1); }
    };
    static SerialPool pool;
    return &pool;
}

void forgetRecord(const UploadPartRecords &records, const QString &phone, const QString &remotePath)
{
    (void)QtConcurrent::run(recordThread(),
                            [records, phone, remotePath] { records.forget(phone, remotePath); });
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

// A local path without trailing slashes ("/" stays).
QByteArray withoutTrailingSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray lastComponent(const QByteArray &nativePath)
{
    return nativePath.mid(nativePath.lastIndexOf('/') + 1);
}

QString cleanedName(const QByteArray &nativeName)
{
    return sanitizeUploadName(QFile::decodeName(nativeName));
}

// Phone paths: the part before the last "/" ("/" for a file below the
// root) and the part after it.
QString remoteFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString remoteNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// What an upload takes of one entry that lstat() describes.
enum class SourceKind { file, folder, notFollowed, special };

SourceKind sourceKind(const QByteArray &path, const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return SourceKind::file;
    if (S_ISDIR(info.st_mode))
        return SourceKind::folder;
    if (!S_ISLNK(info.st_mode))
        return SourceKind::special; // a pipe, socket or device
    struct stat target
    {
    };
    // A dangling link is sent as a file: its item then fails with the reason.
    if (::stat(path.constData(), &target) != 0 || S_ISREG(target.st_mode))
        return SourceKind::file;
    return S_ISDIR(target.st_mode) ? SourceKind::notFollowed : SourceKind::special;
}

// The files below `folder`, depth first in the order the system lists them.
// Only regular files and folders are taken: a pipe, socket or device is left
// out and counted in `leftOut` (reading a pipe would wait for a writer that
// may never come). Hidden entries are left out and hidden folders not
// entered; a symbolic link to a folder is not followed (that could loop, or
// reach far outside what the user chose), while a link to a file is sent as
// that file.
void collectFolder(const QByteArray &folder, const QString &relativeFolder,
                   QList<QByteArray> &localPaths, QStringList &relativePaths, qint64 &leftOut,
                   const std::atomic_bool *stop)
{
    if (stop && stop->load(std::memory_order_relaxed))
        return;
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return;
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith('.'))
            names.append(name);
    }
    ::closedir(directory);

    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray path = folder + '/' + name;
        const QString relative = relativeFolder + u'/' + cleanedName(name);
        struct stat info
        {
        };
        // What cannot be looked at is sent as a file: its item fails with
        // the reason.
        const SourceKind kind =
            ::lstat(path.constData(), &info) == 0 ? sourceKind(path, info) : SourceKind::file;
        switch (kind) {
        case SourceKind::folder:
            collectFolder(path, relative, localPaths, relativePaths, leftOut, stop);
            break;
        case SourceKind::file:
            localPaths.append(path);
            relativePaths.append(relative);
            break;
        case SourceKind::special:
            ++leftOut;
            break;
        case SourceKind::notFollowed:
            break;
        }
    }
}

} // namespace

// --- preparation ---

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
    QFuture<PreparedUpload> expanding =
        QtConcurrent::run(&DirectTransferService::listUploadSelection, localPaths,
                          remoteDestDir, stop);
    // However quickly the listing ends, startUpload() returns first: the
    // preparation is always observed the same way.
    if (!co_await yieldToEventLoop(token))
        co_return;
    PreparedUpload prepared = co_await expanding;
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
        setPreparing(false);
        setPreparingCount(0);
        logTransfer(LogLevel::warn,
                    QStringLiteral("No files to upload (directories may be empty)"));
        co_return;
    }
    logTransfer(LogLevel::info, QStringLiteral("Upload expanded"),
                {{QStringLiteral("files"), qint64(prepared.localPaths.size())}});

    // Running before no longer preparing: an observer never sees the
    // service idle in between.
    beginBatch(std::move(prepared.items), TransferDirection::toPhone, prepared.leftOut);
    setPreparing(false);
    setPreparingCount(0);
    m_rememberedChoice.reset();
    setDidAutoRetry(false);
    m_retryClient = client;
    m_retryUploadLocalURLs = prepared.localPaths;
    m_retryUploadRemoteDestDir = remoteDestDir;
    m_retryDownloadDestination.reset();

    co_await executeUploads(std::move(prepared.localPaths), std::move(remoteDestDir),
                            std::move(client), generation, std::move(token));
}

DirectTransferService::PreparedUpload
DirectTransferService::listUploadSelection(const QList<QByteArray> &localPaths,
                                           const QString &remoteDestDir,
                                           const std::shared_ptr<std::atomic_bool> &stop)
{
    UploadSources sources = expandUploadSources(localPaths, stop.get());
    if (stop->load())
        return {};
    PreparedUpload prepared;
    prepared.items = makeUploadItems(sources.localPaths, sources.relativePaths, remoteDestDir);
    prepared.localPaths = std::move(sources.localPaths);
    prepared.leftOut = sources.leftOut;
    return prepared;
}

DirectTransferService::UploadSources
DirectTransferService::expandUploadSources(const QList<QByteArray> &localPaths,
                                           const std::atomic_bool *stop)
{
    UploadSources sources;
    for (const QByteArray &given : localPaths) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        const QByteArray path = withoutTrailingSlash(given);
        struct stat info
        {
        };
        // A chosen link is followed: the user picked what it points to.
        if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
            continue;
        const QString name = cleanedName(lastComponent(path));
        if (S_ISDIR(info.st_mode)) {
            collectFolder(path == "/" ? QByteArray() : path, name, sources.localPaths,
                          sources.relativePaths, sources.leftOut, stop);
        } else if (!S_ISREG(info.st_mode)) {
            ++sources.leftOut;
        } else {
            sources.localPaths.append(path);
            sources.relativePaths.append(name);
        }
    }
    return sources;
}

QList<TransferItem> DirectTransferService::makeUploadItems(const QList<QByteArray> &localPaths,
                                                           const QStringList &relativePaths,
                                                           const QString &remoteDestDir)
{
    QList<TransferItem> items;
    const qsizetype count = std::min(localPaths.size(), relativePaths.size());
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        items.append(buildUploadItem(localPaths[i], relativePaths[i], remoteDestDir));
    return items;
}

TransferItem DirectTransferService::buildUploadItem(const QByteArray &localPath,
                                                    const QString &relativePath,
                                                    const QString &remoteDestDir)
{
    TransferItem item;
    // Checked by the batch before anything is sent (uploadRefusal).
    item.remotePath = PhonePath::child(remoteDestDir, relativePath);
    item.fileName = LocalName::displayName(lastComponent(localPath));
    // Through a symbolic link: its target's bytes are what is sent.
    struct stat info
    {
    };
    item.size = ::stat(localPath.constData(), &info) == 0 ? qint64(info.st_size) : 0;
    item.relativePath = relativePath;
    return item;
}

std::optional<QString> DirectTransferService::uploadRefusal(const QByteArray &localPath,
                                                            const TransferItem &item,
                                                            const QString &remoteDestDir)
{
    const QString prefix = PhonePath::child(remoteDestDir, QString());
    const QString below =
        item.remotePath.startsWith(prefix) ? item.remotePath.mid(prefix.size()) : QString();
    const SafePath::RemotePath checked = SafePath::remoteUploadPath(remoteDestDir, below);
    if (!checked.isValid())
        return checked.errorText();
    // The local names that became the phone path must be text; the folders
    // above the chosen entry are never sent.
    const qsizetype sent = item.relativePath.count(u'/') + 1;
    qsizetype start = localPath.size();
    for (qsizetype i = 0; i < sent && start > 0; ++i)
        start = localPath.lastIndexOf('/', start - 1);
    const QByteArray sentPart = localPath.mid(start + 1);
    if (!LocalName::decodesLosslessly(sentPart))
        return LocalName::notRepresentableText(sentPart);
    return std::nullopt;
}

// --- the batch ---

QCoro::Task<> DirectTransferService::executeUploads(QList<QByteArray> localPaths,
                                                    QString remoteDestDir, ClientPtr client,
                                                    qint64 generation, CancellationToken token)
{
    QPointer<DirectTransferService> self(this);
    logTransfer(LogLevel::debug, QStringLiteral("executeUploads started"),
                {{QStringLiteral("gen"), generation},
                 {QStringLiteral("count"), qint64(localPaths.size())},
                 {QStringLiteral("dest"), remoteDestDir}});
    qint64 totalSize = 0;
    for (const TransferItem &item : std::as_const(m_items))
        totalSize = SizeSum::add(totalSize, item.size);
    // Records that uploads left behind long ago go while the phone answers.
    QFuture<int> pruning = QtConcurrent::run(recordThread(), [records = uploadRecords()] {
        return records.prune(QDateTime::currentDateTimeUtc());
    });
    co_await client->startUploadSession(m_items.size(), totalSize, token);

    if (self) {
        const int pruned = co_await pruning;
        if (self && pruned > 0) {
            logTransfer(LogLevel::debug, QStringLiteral("Old upload records removed"),
                        {{QStringLiteral("count"), qint64(pruned)}});
        }
    }

    if (self) {
        UploadRun run;
        run.localPaths = std::move(localPaths);
        run.remoteDestDir = std::move(remoteDestDir);
        run.phone = UploadPartRecords::phoneOf(*client);
        const CancellationRegistration endLookahead =
            token.onCancelled([&run] { run.lookaheadCancel.cancel(); });
        const qsizetype count = m_items.size();
        for (qsizetype i = 0; i < count && i < run.localPaths.size(); ++i) {
            if (shouldStop(generation, token)) {
                // A superseded batch leaves the items to the cancel or to the
                // batch that replaced it.
                if (isCurrent(generation))
                    markStopped(i, m_isCancelled ? Status::cancelled : Status::failed);
                break;
            }
            setCurrentIndex(i);
            if (i >= m_items.size())
                break; // the list was cleared under the batch
            const Status status = m_items[i].status;
            if (status == Status::completed || status == Status::skipped)
                continue;
            const UploadStep step = co_await uploadItem(client, generation, token, i, count, &run);
            if (!self || step == UploadStep::end)
                break;
        }
        // No question of this run may reach the phone after its end beacon.
        if (run.lookahead) {
            run.lookaheadCancel.cancel();
            (void)co_await run.lookahead->check;
        }
        // The records are as this run left them before it ends.
        QFuture<void> settled = QtConcurrent::run(recordThread(), [] {});
        co_await settled;
    }

    // Nothing more goes to a phone that refused this computer.
    if (!self || !stoppedForTrust(generation)) {
        const bool completed = self && endBeaconCompleted();
        co_await client->endUploadSession(completed);
    }
    if (self && finishIfCurrent(generation)) {
        logTransfer(LogLevel::info, QStringLiteral("Upload batch complete"),
                    {{QStringLiteral("completed"), completedCount()},
                     {QStringLiteral("failed"), failedCount()}});
    }
}

QCoro::Task<DirectTransferService::UploadStep>
DirectTransferService::uploadItem(ClientPtr client, qint64 generation, CancellationToken token,
                                  qsizetype position, qsizetype count, UploadRun *run)
{
    QPointer<DirectTransferService> self(this);
    const QByteArray localPath = run->localPaths[position];
    const QString remoteDestDir = run->remoteDestDir;
    int index = int(position);
    setItemStatus(index, Status::downloading);
    // The fields that never change; the item is looked up again by id after
    // every wait.
    TransferItem item = m_items[index];
    if (const std::optional<QString> refusal = uploadRefusal(localPath, item, remoteDestDir))
        co_return failUpload(item.id, index, generation, *refusal, false);

    const QString phoneFolder = remoteFolderOf(item.remotePath);
    QString phoneName = remoteNameOf(item.remotePath);
    logTransfer(LogLevel::info, QStringLiteral("Uploading"),
                {{QStringLiteral("index"), qint64(position + 1)},
                 {QStringLiteral("total"), qint64(count)},
                 {QStringLiteral("file"), item.fileName},
                 {QStringLiteral("size"), item.size},
                 {QStringLiteral("remotePath"), item.remotePath}});

    if (phoneFolder != remoteDestDir && !run->createdFolders.contains(phoneFolder)) {
        const TransferClient::Result<TransferClient::MkdirResponse> made =
            co_await client->makeDirectory(phoneFolder, token);
        if (!self)
            co_return UploadStep::end;
        // A folder that exists already fails too; the upload decides.
        run->createdFolders.insert(phoneFolder);
        if (made.ok()) {
            logTransfer(LogLevel::debug, QStringLiteral("Created remote dir"),
                        {{QStringLiteral("path"), phoneFolder}});
        } else {
            logTransfer(LogLevel::debug, QStringLiteral("mkdir (may already exist)"),
                        {{QStringLiteral("path"), phoneFolder},
                         {QStringLiteral("error"), made.error().description()}});
        }
    }

    const QString partName = phoneName + QStringLiteral(".part");
    // The answer asked ahead is this item's when it was asked for this very
    // item; any other is awaited (its request is under way) and dropped.
    std::optional<CheckResult> asked;
    if (run->lookahead) {
        UploadLookahead lookahead = std::move(*run->lookahead);
        run->lookahead.reset();
        CheckResult answer = co_await lookahead.check;
        if (!self)
            co_return UploadStep::end;
        // A failed question is asked again rather than taken as "nothing there".
        if (lookahead.itemId == item.id && lookahead.remotePath == item.remotePath && answer.ok())
            asked = std::move(answer);
    }
    if (!asked) {
        // Named lists: g++ 12 cannot keep a braced list alive across co_await.
        const QStringList checkedNames{phoneName, partName};
        asked = co_await client->checkFiles(phoneFolder, checkedNames, token);
        if (!self)
            co_return UploadStep::end;
    }
    const CheckResult &check = *asked;
    index = indexOfItem(item.id, index);
    if (index < 0)
        co_return UploadStep::end;

    qint64 offset = 0;
    bool targetExists = false;
    // A ".part" beside the target that this computer did not begin from this
    // very file: another program's unfinished upload, or a file of that name.
    // The phone writes the upload through that name, so going on would
    // consume it.
    bool foreignPart = false;
    // The ".part" on the phone is the start of this very file.
    bool ownPart = false;
    const QString partPath = PhonePath::child(phoneFolder, partName);
    if (!check.ok() && failureKind(check.error()) == FailureKind::trust)
        co_return failUpload(item.id, index, generation, check.error());
    std::optional<qint64> partSize;
    if (!check.ok()) {
        logFileOps(LogLevel::warn, QStringLiteral("Check-files failed"),
                   {{QStringLiteral("error"), check.error().description()}});
    } else {
        const auto existing = check->files.constFind(phoneName);
        targetExists = existing != check->files.cend() && existing->exists;
        const auto part = check->files.constFind(partName);
        if (part != check->files.cend() && part->exists)
            partSize = part->size;
        else // nothing left on the phone to continue
            forgetRecord(uploadRecords(), run->phone, item.remotePath);
    }
    // A file this run sent under the ".part" name is nobody's start, even
    // where an older record of this path would match.
    if (partSize && !run->sentPaths.contains(partPath)) {
        QFuture<bool> asking = QtConcurrent::run(
            recordThread(), [records = uploadRecords(), phone = run->phone,
                             remotePath = item.remotePath, localPath, size = item.size] {
                const std::optional<UploadPartRecord> current =
                    UploadPartRecords::describe(phone, remotePath, localPath, size);
                return current && records.matches(*current);
            });
        ownPart = co_await asking;
        if (!self)
            co_return UploadStep::end;
        index = indexOfItem(item.id, index);
        if (index < 0)
            co_return UploadStep::end;
    }
    foreignPart = partSize && !ownPart;
    if (ownPart && *partSize >= 1 && *partSize < item.size) {
        // The phone holds the start of this very file: continue it, with no
        // question about the name.
        offset = *partSize;
        setItemBytes(index, offset);
        logTransfer(LogLevel::info, QStringLiteral("Upload resume: .part found on phone"),
                    {{QStringLiteral("partSize"), offset}});
    }
    if (offset == 0 && (targetExists || foreignPart)) {
        if (targetExists) {
            logFileOps(LogLevel::info, QStringLiteral("File exists on phone, asking user"),
                       {{QStringLiteral("file"), phoneName}});
        }
        if (foreignPart) {
            logFileOps(LogLevel::info,
                       QStringLiteral("Partial file on phone not started here, asking user"),
                       {{QStringLiteral("file"), partName}});
        }
        // The question names the file, as for any file in the way.
        const std::optional<ConflictChoice> choice =
            co_await askConflict(item.fileName, generation, token);
        // No answer: the batch was cancelled or superseded while it asked.
        if (!self || !choice)
            co_return UploadStep::end;
        index = indexOfItem(item.id, index);
        if (index < 0)
            co_return UploadStep::end;
        switch (*choice) {
        case ConflictChoice::skip:
            setItemStatus(index, Status::skipped);
            logFileOps(LogLevel::info, QStringLiteral("Upload skipped (user chose skip)"),
                       {{QStringLiteral("file"), phoneName}});
            co_return UploadStep::next;
        case ConflictChoice::replace: {
            // The file then goes from its first byte: the phone starts a
            // fresh ".part" of its own.
            if (foreignPart) {
                const TransferClient::Result<void> removedPart =
                    co_await client->deleteItem(partPath, token);
                if (!self)
                    co_return UploadStep::end;
                if (removedPart.ok()) {
                    logFileOps(LogLevel::info,
                               QStringLiteral("Deleted partial file on phone for replace"),
                               {{QStringLiteral("file"), partName}});
                } else {
                    logFileOps(LogLevel::warn,
                               QStringLiteral("Failed to delete partial file on phone"),
                               {{QStringLiteral("file"), partName},
                                {QStringLiteral("error"), removedPart.error().description()}});
                }
            }
            if (!targetExists)
                break;
            const TransferClient::Result<void> removed =
                co_await client->deleteItem(item.remotePath, token);
            if (!self)
                co_return UploadStep::end;
            if (removed.ok()) {
                logFileOps(LogLevel::info,
                           QStringLiteral("Deleted existing file on phone for replace"),
                           {{QStringLiteral("file"), phoneName}});
            } else {
                logFileOps(LogLevel::warn,
                           QStringLiteral("Failed to delete existing file on phone"),
                           {{QStringLiteral("file"), phoneName},
                            {QStringLiteral("error"), removed.error().description()}});
            }
            break;
        }
        case ConflictChoice::keepBoth: {
            const QString newPath =
                co_await uniqueRemotePath(phoneFolder, phoneName, client, token);
            if (!self)
                co_return UploadStep::end;
            index = indexOfItem(item.id, index);
            // A cancelled item stays as the cancel left it.
            if (index < 0 || !isCurrent(generation) || m_isCancelled)
                co_return UploadStep::end;
            TransferItem renamed;
            renamed.remotePath = newPath;
            renamed.fileName = remoteNameOf(newPath);
            renamed.size = item.size;
            renamed.relativePath = renamed.fileName;
            renamed.status = Status::downloading;
            replaceItem(index, renamed);
            item = renamed;
            phoneName = renamed.fileName;
            // The new name has no ".part" of this file.
            ownPart = false;
            logFileOps(LogLevel::info, QStringLiteral("Upload keepBoth — renamed"),
                       {{QStringLiteral("newPath"), newPath}});
            break;
        }
        }
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const QString fileId = QStringLiteral("file-") + QString::number(position);
    QList<TransferClient::UploadFileDescription> described;
    described.append({fileId, phoneName, item.size, QStringLiteral("application/octet-stream")});
    // The record goes to disk while the phone considers the file, and is
    // there before a byte goes out, so whatever ".part" this upload leaves
    // behind can be continued later. Without one (the file changed since it
    // was listed, the disk refused) the upload still goes; its remnant is
    // then treated as anyone's.
    QFuture<std::optional<QString>> recording = QtConcurrent::run(
        recordThread(),
        [records = uploadRecords(), phone = run->phone, remotePath = item.remotePath, localPath,
         size = item.size]() -> std::optional<QString> {
            const std::optional<UploadPartRecord> record =
                UploadPartRecords::describe(phone, remotePath, localPath, size);
            if (!record) {
                records.forget(phone, remotePath);
                return std::nullopt;
            }
            return records.remember(*record, QDateTime::currentDateTimeUtc());
        });
    const TransferClient::Result<TransferClient::PrepareUploadResponse> admission =
        co_await client->prepareUpload(described, token);
    const std::optional<QString> unwritten = co_await recording;
    if (!self)
        co_return UploadStep::end;
    if (unwritten) {
        logTransfer(
            LogLevel::warn, QStringLiteral("Upload record not written"),
            {{QStringLiteral("file"), item.fileName}, {QStringLiteral("error"), *unwritten}});
    }
    const std::optional<QString> uploadToken =
        admission.ok() ? admissionToken(admission.value(), fileId) : std::nullopt;
    // A file the phone did not take leaves no ".part" of this upload.
    if (!uploadToken && !ownPart)
        forgetRecord(uploadRecords(), run->phone, item.remotePath);
    if (!admission.ok())
        co_return failUpload(item.id, index, generation, admission.error());
    if (!uploadToken) {
        logTransfer(LogLevel::error, QStringLiteral("Upload rejected by device"));
        if (!isCurrent(generation))
            co_return UploadStep::end;
        index = indexOfItem(item.id, index);
        if (index < 0)
            co_return UploadStep::end;
        finishItem(index, Status::failed, rejectedText());
        co_return UploadStep::next;
    }

    AdmittedUpload upload{localPath,    admission->sessionId, fileId,
                          *uploadToken, phoneFolder,          offset,
                          item.id,      item.fileName};
    run->sentPaths.insert(item.remotePath);
    // The upload goes out first (the task runs up to its first wait when
    // made), the question about the next item behind it.
    QCoro::Task<TransferClient::Result<void>> sending =
        sendWithBackoff(std::move(upload), client, generation, token, index);
    startLookahead(client, position, run);
    const TransferClient::Result<void> sent = co_await sending;
    if (!self)
        co_return UploadStep::end;
    // The phone has the whole file in place; its ".part" is gone.
    if (sent.ok())
        forgetRecord(uploadRecords(), run->phone, item.remotePath);
    if (!sent.ok())
        co_return failUpload(item.id, index, generation, sent.error());

    // Lets the progress reports already queued run before the item ends.
    co_await yieldToEventLoop(token);
    if (!self)
        co_return UploadStep::end;
    index = indexOfItem(item.id, index);
    if (!isCurrent(generation) || token.isCancelled() || m_isCancelled || index < 0) {
        logTransfer(LogLevel::info,
                    QStringLiteral("Upload bailed after yield — .part kept on phone"));
        co_return UploadStep::end;
    }
    setItemStatus(index, Status::completed);
    setItemBytes(index, item.size);
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    const double megabytesPerSecond = seconds > 0 ? double(item.size) / 1048576.0 / seconds : 0.0;
    logTransfer(LogLevel::info, QStringLiteral("Upload completed"),
                {{QStringLiteral("file"), item.fileName},
                 {QStringLiteral("bytes"), item.size},
                 {QStringLiteral("ms"), qint64(seconds * 1000)},
                 {QStringLiteral("MBps"), QString::asprintf("%.1f", megabytesPerSecond)}});
    co_return UploadStep::next;
}

UploadPartRecords DirectTransferService::uploadRecords() const
{
    if (m_options.uploadRecordsFolder.isEmpty())
        return UploadPartRecords();
    return UploadPartRecords(m_options.uploadRecordsFolder);
}

void DirectTransferService::startLookahead(const ClientPtr &client, qsizetype position,
                                           UploadRun *run)
{
    qsizetype next = position + 1;
    while (next < m_items.size() && (m_items[next].status == Status::completed ||
                                     m_items[next].status == Status::skipped))
        ++next;
    if (next >= m_items.size() || next >= run->localPaths.size())
        return;
    const TransferItem &item = m_items[next];
    const QString folder = remoteFolderOf(item.remotePath);
    const QString name = remoteNameOf(item.remotePath);
    const QString partPath = item.remotePath + QStringLiteral(".part");
    // Its turn asks again where the answer could still change: a folder to
    // make first, or a name this run sends to (two chosen files of one name,
    // a kept-both copy), as the file itself, as its ".part", or as the
    // ".part" the phone writes while a file of this run comes in.
    const QString partSuffix = QStringLiteral(".part");
    if (uploadRefusal(run->localPaths[next], item, run->remoteDestDir) ||
        (folder != run->remoteDestDir && !run->createdFolders.contains(folder)) ||
        run->sentPaths.contains(item.remotePath) || run->sentPaths.contains(partPath) ||
        (item.remotePath.endsWith(partSuffix) &&
         run->sentPaths.contains(item.remotePath.chopped(partSuffix.size()))))
        return;
    run->lookahead.emplace(UploadLookahead{
        item.id, item.remotePath,
        checkAhead(client, folder, QStringList{name, name + QStringLiteral(".part")},
                   run->lookaheadCancel.token())});
}

QCoro::Task<DirectTransferService::CheckResult>
DirectTransferService::checkAhead(ClientPtr client, QString folder, QStringList names,
                                  CancellationToken token)
{
    co_return co_await client->checkFiles(std::move(folder), std::move(names), std::move(token));
}

QCoro::Task<TransferClient::Result<void>>
DirectTransferService::sendWithBackoff(AdmittedUpload upload, ClientPtr client, qint64 generation,
                                       CancellationToken token, int index)
{
    QPointer<DirectTransferService> self(this);
    const UrlError stopped(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);
    // Named, never a temporary inside the co_await: g++ 12 may destroy such
    // a temporary twice.
    const TransferClient::UploadProgress onProgress =
        [progress = progressCallback(generation, index, upload.itemId)](qint64 sent, qint64) {
            progress(sent);
        };
    const std::optional<QString> destinationDir = upload.phoneFolder;
    for (int attempt = 0;; ++attempt) {
        TransferClient::Result<void> result = co_await client->uploadFileWithProgress(
            upload.localPath, upload.sessionId, upload.fileId, upload.token, destinationDir,
            upload.resumeOffset, onProgress, token);
        if (!self || result.ok() || !result.error().isHttpStatus(409) ||
            attempt == maxConflictAnswers)
            co_return result;
        logTransfer(LogLevel::warn, QStringLiteral("Upload 409 conflict — backing off"),
                    {{QStringLiteral("attempt"), qint64(attempt + 1)},
                     {QStringLiteral("file"), upload.fileName}});
        if (shouldStop(generation, token))
            co_return stopped;
        if (!co_await sleepFor(m_options.uploadBackoffStep * (attempt + 1), token))
            co_return stopped;
        if (!self || shouldStop(generation, token))
            co_return stopped;
    }
}

DirectTransferService::UploadStep
DirectTransferService::failUpload(const QUuid &itemId, qsizetype hint, qint64 generation,
                                  const ClientError &error)
{
    switch (failureKind(error)) {
    case FailureKind::trust:
        stopForTrust(itemId, hint, generation, error, QStringLiteral("Upload failed"));
        return UploadStep::end;
    case FailureKind::connection:
        return failUpload(itemId, hint, generation, error.description(), true);
    case FailureKind::item:
        break;
    }
    return failUpload(itemId, hint, generation, error.description(), false);
}

DirectTransferService::UploadStep
DirectTransferService::failUpload(const QUuid &itemId, qsizetype hint, qint64 generation,
                                  const QString &description, bool connectionError)
{
    const int index =
        markFailed(itemId, hint, generation, description, QStringLiteral("Upload failed"));
    if (index < 0)
        return UploadStep::end;
    if (!connectionError)
        return UploadStep::next;
    failRemaining(index + 1, true);
    return UploadStep::end;
}

QCoro::Task<QString> DirectTransferService::uniqueRemotePath(QString folder, QString name,
                                                             ClientPtr client,
                                                             CancellationToken token)
{
    QPointer<DirectTransferService> self(this);
    // The extension follows the last dot, unless that dot starts the name or
    // ends it.
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();

    for (int n = 2; n <= 20; ++n) {
        const QString candidate = base + u' ' + QString::number(n) + extension;
        const QStringList candidates{candidate};
        const TransferClient::Result<TransferClient::CheckFilesResponse> check =
            co_await client->checkFiles(folder, candidates, token);
        if (!self)
            co_return PhonePath::child(folder, candidate);
        if (!check.ok()) {
            logFileOps(LogLevel::debug,
                       QStringLiteral("uniqueRemotePath: check failed, using candidate"),
                       {{QStringLiteral("candidate"), candidate},
                        {QStringLiteral("error"), check.error().description()}});
            co_return PhonePath::child(folder, candidate);
        }
        const auto entry = check->files.constFind(candidate);
        if (entry != check->files.cend() && !entry->exists)
            co_return PhonePath::child(folder, candidate);
    }
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
    co_return PhonePath::child(folder, base + u' ' + suffix + extension);
}
