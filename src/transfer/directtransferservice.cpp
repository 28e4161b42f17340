#include "transfer/directtransferservice.h"

#include "platform/clock.h"
#include "platform/publish.h"
#include "wire/phonepath.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaEnum>
#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace {

QString cancelledText()
{
    return QStringLiteral("Cancelled");
}

QString connectionLostText()
{
    return QStringLiteral("Connection lost");
}

// Why a batch stopped at a refusal of trust, for its item and every item
// after it.
QString trustStopText(const ClientError &error)
{
    if (error.isPinMismatch())
        return error.description();
    return QCoreApplication::translate("DirectTransferService",
                                       "The phone no longer trusts this computer. Pair with it "
                                       "again to continue.");
}

bool pathExists(const QByteArray &nativePath)
{
    struct stat info
    {
    };
    return ::lstat(nativePath.constData(), &info) == 0;
}

// The end beacon of a cancelled batch. Holds the client itself: nothing waits
// for this task, and the service may be gone before the phone answers.
QCoro::Task<> sendCancelBeacon(std::shared_ptr<TransferClient> client,
                               DirectTransferService::TransferDirection direction)
{
    switch (direction) {
    case DirectTransferService::TransferDirection::toPhone:
        co_await client->endUploadSession(false);
        break;
    case DirectTransferService::TransferDirection::toComputer:
        co_await client->endDownloadSession(false);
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
    , m_clock(m_options.clock ? *m_options.clock : Clock::monotonic())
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
    if (m_preparingCount == count)
        return;
    m_preparingCount = count;
    Q_EMIT preparingCountChanged(count);
}

void DirectTransferService::setDidAutoRetry(bool used)
{
    if (m_didAutoRetry == used)
        return;
    m_didAutoRetry = used;
    Q_EMIT didAutoRetryChanged(used);
}

void DirectTransferService::setTransferring(bool transferring)
{
    if (m_isTransferring == transferring)
        return;
    m_isTransferring = transferring;
    Q_EMIT isTransferringChanged(transferring);
}

void DirectTransferService::setCurrentIndex(qint64 index)
{
    if (m_currentIndex == index)
        return;
    m_currentIndex = index;
    Q_EMIT currentIndexChanged(index);
}

void DirectTransferService::setBytesPerSecond(qint64 bytesPerSecond)
{
    if (m_bytesPerSecond == bytesPerSecond)
        return;
    m_bytesPerSecond = bytesPerSecond;
    Q_EMIT bytesPerSecondChanged(bytesPerSecond);
}

void DirectTransferService::setDirection(TransferDirection direction)
{
    if (m_direction == direction)
        return;
    m_direction = direction;
    Q_EMIT directionChanged(direction);
}

void DirectTransferService::setConflictTargetIsFolder(bool isFolder)
{
    if (m_conflictTargetIsFolder == isFolder)
        return;
    m_conflictTargetIsFolder = isFolder;
    Q_EMIT conflictTargetIsFolderChanged(isFolder);
}

void DirectTransferService::setConflictFileName(std::optional<QString> fileName)
{
    if (m_conflictFileName == fileName)
        return;
    m_conflictFileName = std::move(fileName);
    Q_EMIT conflictFileNameChanged(m_conflictFileName);
}

// --- computed values ---

std::optional<TransferItem> DirectTransferService::currentItem() const
{
    if (countOf(Status::downloading) == 0)
        return std::nullopt;
    // The batch's own position is almost always the one in progress.
    if (m_currentIndex >= 0 && m_currentIndex < m_items.size()) {
        bool earlier = false;
        for (qsizetype i = 0; i < m_currentIndex && !earlier; ++i)
            earlier = m_items[i].status == Status::downloading;
        if (!earlier && m_items[m_currentIndex].status == Status::downloading)
            return m_items[m_currentIndex];
    }
    for (const TransferItem &item : m_items) {
        if (item.status == Status::downloading)
            return item;
    }
    return std::nullopt;
}

qint64 DirectTransferService::transferredBytes() const
{
    // An item can report more bytes than its listed size (a file that grew
    // since it was listed): the batch still shows no more than its total.
    return std::min(SizeSum::add(m_completedBytes.value(), m_inProgressBytes.value()),
                    totalBytes());
}

bool DirectTransferService::allItemsFinished() const
{
    return !m_items.isEmpty() && countOf(Status::pending) == 0 && countOf(Status::downloading) == 0;
}

// --- counters ---

void DirectTransferService::uncount(const TransferItem &item)
{
    --m_statusCounts[int(item.status)];
    m_totalBytes.remove(item.size);
    switch (item.status) {
    case Status::completed:
        m_completedBytes.remove(item.size);
        break;
    case Status::downloading:
        m_inProgressBytes.remove(item.bytesTransferred);
        break;
    case Status::failed:
        if (item.error)
            --m_failedWithErrorCount;
        break;
    case Status::pending:
    case Status::skipped:
    case Status::cancelled:
        break;
    }
}

void DirectTransferService::count(const TransferItem &item)
{
    ++m_statusCounts[int(item.status)];
    m_totalBytes.add(item.size);
    switch (item.status) {
    case Status::completed:
        m_completedBytes.add(item.size);
        break;
    case Status::downloading:
        m_inProgressBytes.add(item.bytesTransferred);
        break;
    case Status::failed:
        if (item.error)
            ++m_failedWithErrorCount;
        break;
    case Status::pending:
    case Status::skipped:
    case Status::cancelled:
        break;
    }
}

void DirectTransferService::recount()
{
    std::fill(std::begin(m_statusCounts), std::end(m_statusCounts), 0);
    m_failedWithErrorCount = 0;
    m_totalBytes.clear();
    m_completedBytes.clear();
    m_inProgressBytes.clear();
    for (const TransferItem &item : std::as_const(m_items))
        count(item);
}

// --- item writes: every change of the list goes through these ---

int DirectTransferService::indexOfItem(const QUuid &id, qsizetype hint) const
{
    if (hint >= 0 && hint < m_items.size() && m_items[hint].id == id)
        return int(hint);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id)
            return int(i);
    }
    return -1;
}

void DirectTransferService::setItems(QList<TransferItem> items)
{
    m_items = std::move(items);
    recount();
    Q_EMIT itemsReset();
    Q_EMIT countsChanged();
}

void DirectTransferService::setItemStatus(int index, Status status)
{
    if (index < 0 || index >= m_items.size() || m_items[index].status == status)
        return;
    TransferItem &item = m_items[index];
    uncount(item);
    item.status = status;
    count(item);
    Q_EMIT itemChanged(index);
    Q_EMIT countsChanged();
}

void DirectTransferService::setItemBytes(int index, qint64 bytes)
{
    if (index < 0 || index >= m_items.size() || m_items[index].bytesTransferred == bytes)
        return;
    TransferItem &item = m_items[index];
    uncount(item);
    item.bytesTransferred = bytes;
    count(item);
    Q_EMIT itemChanged(index);
}

void DirectTransferService::setItemError(int index, std::optional<QString> error)
{
    if (index < 0 || index >= m_items.size() || m_items[index].error == error)
        return;
    TransferItem &item = m_items[index];
    uncount(item);
    const bool countChanges =
        item.status == Status::failed && item.error.has_value() != error.has_value();
    item.error = std::move(error);
    count(item);
    Q_EMIT itemChanged(index);
    if (countChanges)
        Q_EMIT countsChanged();
}

void DirectTransferService::finishItem(int index, Status status, std::optional<QString> error)
{
    if (index < 0 || index >= m_items.size())
        return;
    TransferItem &item = m_items[index];
    if (item.status == status && item.error == error)
        return;
    uncount(item);
    item.status = status;
    item.error = std::move(error);
    count(item);
    Q_EMIT itemChanged(index);
    Q_EMIT countsChanged();
}

void DirectTransferService::replaceItem(int index, TransferItem item)
{
    if (index < 0 || index >= m_items.size())
        return;
    uncount(m_items[index]);
    m_items[index] = std::move(item);
    count(m_items[index]);
    Q_EMIT itemChanged(index);
    Q_EMIT countsChanged();
}

void DirectTransferService::markStopped(qsizetype from, Status status)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_items.size(); ++i) {
        const Status current = m_items[i].status;
        if (current == Status::pending || current == Status::downloading)
            finishItem(int(i), status, cancelledText());
    }
}

void DirectTransferService::failPending(qsizetype from)
{
    m_lostConnection = true;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_items.size(); ++i) {
        if (m_items[i].status == Status::pending)
            finishItem(int(i), Status::failed, connectionLostText());
    }
}

void DirectTransferService::failRemaining(qsizetype from, bool keepFinished)
{
    m_lostConnection = true;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_items.size(); ++i) {
        const Status current = m_items[i].status;
        if (keepFinished && (current == Status::completed || current == Status::skipped))
            continue;
        finishItem(int(i), Status::failed, connectionLostText());
    }
}

// --- batch control ---

bool DirectTransferService::shouldStop(qint64 generation, const CancellationToken &token) const
{
    return m_isCancelled || !isCurrent(generation) || token.isCancelled();
}

void DirectTransferService::beginBatch(QList<TransferItem> items, TransferDirection direction,
                                       qint64 specialFilesLeftOut)
{
    m_specialFilesLeftOut = specialFilesLeftOut;
    setItems(std::move(items));
    setTransferring(true);
    setCurrentIndex(0);
    setBytesPerSecond(0);
    m_speedSamples.clear();
    m_isCancelled = false;
    m_stoppedForTrust = false;
    m_lostConnection = false;
    setDirection(direction);
}

void DirectTransferService::launchBatch(
    std::function<QCoro::Task<>(qint64, CancellationToken)> body)
{
    ++m_generation;
    // A question belongs to the batch that asked it and ends with it.
    closeConflictQuestion();
    m_activeTask.cancel();
    const qint64 generation = m_generation;
    m_activeTask = TaskHandle::start([body = std::move(body), generation](CancellationToken token) {
        return body(generation, std::move(token));
    });
}

int DirectTransferService::markFailed(const QUuid &itemId, qsizetype hint, qint64 generation,
                                      const QString &description, const QString &logMessage)
{
    // A batch that is no longer current leaves the items to whoever replaced it.
    if (!isCurrent(generation))
        return -1;
    const int index = indexOfItem(itemId, hint);
    if (index < 0)
        return -1;
    finishItem(index, Status::failed, description);
    logTransfer(LogLevel::error, logMessage,
                {{QStringLiteral("file"), m_items[index].fileName},
                 {QStringLiteral("error"), description}});
    return index;
}

bool DirectTransferService::stopForTrust(const QUuid &itemId, qsizetype hint, qint64 generation,
                                         const ClientError &error, const QString &logMessage)
{
    if (!isCurrent(generation))
        return false;
    const QString why = trustStopText(error);
    const int index = markFailed(itemId, hint, generation, why, logMessage);
    m_trustStopGeneration = generation;
    m_stoppedForTrust = true;
    logTransfer(LogLevel::error, QStringLiteral("Batch stopped: the phone refused this computer"),
                {{QStringLiteral("error"), error.logText()}});
    for (qsizetype i = qMax(index + 1, 0); index >= 0 && i < m_items.size(); ++i) {
        const Status status = m_items[i].status;
        if (status == Status::pending || status == Status::downloading)
            finishItem(int(i), Status::failed, why);
    }
    return true;
}

bool DirectTransferService::endBeaconCompleted() const
{
    if (m_isCancelled)
        return false;
    return countOf(Status::completed) + countOf(Status::skipped) == m_items.size();
}

bool DirectTransferService::finishIfCurrent(qint64 generation)
{
    if (!isCurrent(generation))
        return false;
    setBytesPerSecond(0);
    setTransferring(false);
    return true;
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

    QList<TransferItem> items;
    items.reserve(files.size());
    for (const TransferClient::FileEntry &file : files) {
        TransferItem item;
        item.remotePath = file.path;
        item.fileName = file.name;
        item.size = file.size;
        item.relativePath = PhonePath::relativeBelow(file.path, basePath);
        if (item.relativePath.isEmpty())
            item.relativePath = file.name;
        items.append(std::move(item));
    }

    beginBatch(std::move(items), TransferDirection::toComputer);
    setPreparing(false);
    setPreparingCount(0);
    m_rememberedChoice.reset();
    setDidAutoRetry(false);

    const QByteArray nativeDestination = QFile::encodeName(destination);
    m_retryClient = client;
    m_retryDownloadDestination = nativeDestination;
    m_retryUploadLocalURLs.reset();
    m_retryUploadRemoteDestDir.reset();

    launchBatch([this, nativeDestination, client = std::move(client)](qint64 generation,
                                                                      CancellationToken token) {
        return executeDownloads(nativeDestination, client, generation, std::move(token));
    });
}

void DirectTransferService::cancelTransfer()
{
    logTransfer(LogLevel::info, QStringLiteral("Transfer cancelled by user"),
                {{QStringLiteral("gen"), m_generation},
                 {QStringLiteral("completed"), completedCount()},
                 {QStringLiteral("total"), qint64(m_items.size())}});
    setPreparing(false);
    setPreparingCount(0);
    m_isCancelled = true;
    ++m_generation;
    // Only requests the stop: the batch wakes later from the event loop and
    // finds its generation gone.
    m_activeTask.cancel();
    m_activeTask = TaskHandle();
    // A late answer must not act for a batch that no longer runs.
    closeConflictQuestion();
    if (m_retryClient) {
        m_retryClient->rebuildSessions();
        // Runs on its own; dropping the task object does not stop it.
        QCoro::Task<> beacon = sendCancelBeacon(m_retryClient, m_direction);
    }
    markStopped(0, Status::cancelled);
    setTransferring(false);
}

void DirectTransferService::reset()
{
    closeConflictQuestion();
    m_lostConnection = false;
    setItems({});
    setTransferring(false);
    setCurrentIndex(0);
    setBytesPerSecond(0);
    m_speedSamples.clear();
    m_rememberedChoice.reset();
}

// --- the conflict question ---

QCoro::Task<std::optional<DirectTransferService::ConflictChoice>>
DirectTransferService::askConflict(QString fileName, qint64 generation, CancellationToken token,
                                   bool isFolder)
{
    if (m_rememberedChoice)
        co_return m_rememberedChoice;
    if (!isCurrent(generation) || token.isCancelled())
        co_return std::nullopt;
    closeConflictQuestion();
    m_conflictQuestion = std::make_unique<OneShot<ConflictAnswer>>();
    m_conflictGeneration = generation;
    setConflictTargetIsFolder(isFolder);
    setConflictFileName(std::move(fileName));

    QPointer<DirectTransferService> self(this);
    // The awaiter shares the question's state, so closing or destroying the
    // question while this waits wakes it with no answer.
    const std::optional<ConflictAnswer> answer = co_await m_conflictQuestion->wait(token);
    if (!self || !answer || !isCurrent(generation) || m_isCancelled || token.isCancelled())
        co_return std::nullopt;
    if (answer->applyToAll)
        m_rememberedChoice = answer->choice;
    co_return answer->choice;
}

void DirectTransferService::closeConflictQuestion()
{
    std::unique_ptr<OneShot<ConflictAnswer>> question = std::move(m_conflictQuestion);
    m_conflictGeneration = -1;
    // Cleared before the waiter is woken (later, from the event loop).
    setConflictFileName(std::nullopt);
    setConflictTargetIsFolder(false);
    if (question)
        question->cancel();
}

void DirectTransferService::resolveConflict(ConflictChoice choice, bool applyToAll)
{
    logFileOps(LogLevel::info, QStringLiteral("Conflict resolved"),
               {{QStringLiteral("choice"), choiceText(choice)},
                {QStringLiteral("applyToAll"), applyToAll},
                {QStringLiteral("file"), m_conflictFileName.value_or(QStringLiteral("?"))}});
    std::unique_ptr<OneShot<ConflictAnswer>> question = std::move(m_conflictQuestion);
    const qint64 askedBy = std::exchange(m_conflictGeneration, -1);
    setConflictFileName(std::nullopt);
    setConflictTargetIsFolder(false);
    if (!question)
        return;
    if (isCurrent(askedBy))
        question->set(ConflictAnswer{choice, applyToAll});
    else
        question->cancel();
}

void DirectTransferService::abandonConflictForLostPhone()
{
    if (!m_conflictQuestion || !isCurrent(m_conflictGeneration))
        return;
    logTransfer(LogLevel::warn, QStringLiteral("Phone lost while a conflict question was pending"),
                {{QStringLiteral("file"), m_conflictFileName.value_or(QStringLiteral("?"))}});
    // Marked before the batch wakes: it finds no answer and ends, and its
    // end reports these files as failed, not as waiting.
    m_lostConnection = true;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const Status status = m_items[i].status;
        if (status == Status::pending || status == Status::downloading)
            finishItem(int(i), Status::failed, connectionLostText());
    }
    closeConflictQuestion();
}

// --- progress and speed ---

std::function<void(qint64)> DirectTransferService::progressCallback(qint64 generation, int index,
                                                                    QUuid itemId)
{
    QPointer<DirectTransferService> self(this);
    // The reports of one item share one queued call at a time: a report that
    // finds one still waiting only leaves its count for it, so a call applies
    // the latest count there is when it runs.
    struct Pending
    {
        std::atomic<qint64> bytes{0};
        std::atomic<bool> queued{false};
    };
    auto pending = std::make_shared<Pending>();
    return [self, generation, index, itemId, pending](qint64 bytes) {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        pending->bytes.store(bytes);
        if (pending->queued.exchange(true))
            return;
        // Queued even on the main thread: a report becomes its own small
        // task, which the batch's yield lets run before it finishes an item.
        QMetaObject::invokeMethod(
            application,
            [self, generation, index, itemId, pending] {
                pending->queued.store(false);
                if (self)
                    self->applyProgress(generation, index, itemId, pending->bytes.load());
            },
            Qt::QueuedConnection);
    };
}

void DirectTransferService::applyProgress(qint64 generation, int index, const QUuid &itemId,
                                          qint64 bytes)
{
    if (!isCurrent(generation) || index < 0 || index >= m_items.size() ||
        m_items[index].id != itemId)
        return;
    setItemBytes(index, bytes);
    updateSpeed();
}

void DirectTransferService::updateSpeed()
{
    const double now = m_clock.nowSeconds();
    const qint64 bytes = transferredBytes();
    m_speedSamples.push_back(SpeedSample{now, bytes});
    while (!m_speedSamples.empty() && now - m_speedSamples.front().seconds > 5.0)
        m_speedSamples.pop_front();
    if (m_speedSamples.size() < 2)
        return;
    const SpeedSample &oldest = m_speedSamples.front();
    const double span = now - oldest.seconds;
    if (span <= 0.5)
        return;
    setBytesPerSecond(qint64(double(bytes - oldest.bytes) / span));
}

// --- shared routines ---

QByteArray DirectTransferService::uniqueLocalName(const QByteArray &existing)
{
    const qsizetype slash = existing.lastIndexOf('/');
    const QByteArray folder = existing.left(slash + 1);
    return folder + uniqueLocalName(existing.mid(slash + 1), [&folder](const QByteArray &name) {
               return pathExists(folder + name);
           });
}

QByteArray DirectTransferService::uniqueLocalName(
    const QByteArray &name, const std::function<bool(const QByteArray &)> &exists)
{
    // The extension follows the last dot, unless that dot starts the name
    // (".profile") or ends it.
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QByteArray base = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();

    for (int n = 2; n <= 999; ++n) {
        const QByteArray candidate = base + ' ' + QByteArray::number(n) + extension;
        if (!exists(candidate))
            return candidate;
    }
    const QByteArray suffix =
        QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper().left(6);
    return base + ' ' + suffix + extension;
}

bool DirectTransferService::isConnectionError(const ClientError &error)
{
    const UrlError *urlError = error.urlError();
    if (!urlError)
        return false;
    switch (urlError->code()) {
    case UrlErrorCode::notConnectedToInternet:
    case UrlErrorCode::networkConnectionLost:
    case UrlErrorCode::timedOut:
    case UrlErrorCode::cannotConnectToHost:
    case UrlErrorCode::cannotFindHost:
        return true;
    default:
        return false;
    }
}

DirectTransferService::FailureKind DirectTransferService::failureKind(const ClientError &error)
{
    if (error.isTrustRevoked() || error.isHttpStatus(403) || error.isPinMismatch())
        return FailureKind::trust;
    return isConnectionError(error) ? FailureKind::connection : FailureKind::item;
}

QString DirectTransferService::choiceText(ConflictChoice choice)
{
    switch (choice) {
    case ConflictChoice::replace:
        return QStringLiteral("replace");
    case ConflictChoice::keepBoth:
        return QStringLiteral("keepBoth");
    case ConflictChoice::skip:
        return QStringLiteral("skip");
    }
    return {};
}

void DirectTransferService::logTransfer(LogLevel level, const QString &message,
                                        const LogContext &context) const
{
    const std::optional<LogContext> payload =
        context.isEmpty() ? std::nullopt : std::optional<LogContext>(context);
    if (m_options.transferLog)
        m_options.transferLog(level, message, payload);
    else
        AppLogger::transfer().log(level, message, payload);
}

void DirectTransferService::logFileOps(LogLevel level, const QString &message,
                                       const LogContext &context) const
{
    const std::optional<LogContext> payload =
        context.isEmpty() ? std::nullopt : std::optional<LogContext>(context);
    if (m_options.fileOpsLog)
        m_options.fileOpsLog(level, message, payload);
    else
        AppLogger::fileOps().log(level, message, payload);
}
