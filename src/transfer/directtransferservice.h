#pragma once

#include "foundation/applogger.h"
#include "platform/cancellation.h"
#include "platform/localfolder.h"
#include "platform/oneshot.h"
#include "platform/taskhandle.h"
#include "session/transferclient.h"
#include "transfer/sizesum.h"
#include "transfer/transferitem.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class ConnectionState;
class UploadPartRecords;

// The transfer model of one window: one batch of files at a time, either
// downloaded from the phone into a local folder or uploaded to a phone folder,
// through the window's connected TransferClient.
//
// Strategy: everything runs on the main thread, except the listing of the
// folders chosen for an upload, which runs on a worker while isPreparing is
// raised (startUpload returns at once; the items follow). A batch is a coroutine owned
// by m_activeTask; it gives the thread up only while it waits (a beacon, a
// conflict answer, a file transfer, a yield), so outside calls (cancel,
// answer, reset, a new start) fall between its steps and no lock is needed.
// Every start, retry and cancel adds 1 to the generation; a batch and each of
// its progress reports carry the generation of their start and change nothing
// once it is no longer current. After every wait a batch re-checks that it is
// current and finds its item again by id, never by a position kept across
// the wait.
//
// The conflict question is published as conflictFileName and awaited through
// a OneShot; the phone pane answers with resolveConflict(). A question is
// closed when the batch that asked it is cancelled or superseded, and an
// answer that arrives for a batch that is no longer current is ignored.
//
// Observers get one itemChanged(index) per changed item and itemsReset() when
// the whole list is replaced, so a progress tick in a batch of thousands of
// files costs one small notification. The counters are kept up to date with
// every item write, so reading them is cheap too.
class DirectTransferService : public QObject
{
    Q_OBJECT

public:
    using TransferItem = ::TransferItem;
    using Status = TransferItem::Status;

    enum class TransferDirection { toComputer, toPhone };
    Q_ENUM(TransferDirection)

    enum class ConflictChoice { replace, keepBoth, skip };
    Q_ENUM(ConflictChoice)

    struct ConflictAnswer
    {
        ConflictChoice choice = ConflictChoice::skip;
        bool applyToAll = false;
    };

    struct Options
    {
        // The time source of the speed samples; unset: the monotonic clock.
        const Clock *clock = nullptr;
        // Receivers of the "transfer" and "fileOps" log lines; unset: the
        // shared loggers.
        LogFunction transferLog;
        LogFunction fileOpsLog;
        // The first wait after the phone answers an upload with 409; the
        // n-th wait in a row is n times as long.
        std::chrono::milliseconds uploadBackoffStep{800};
        // Where the records of the uploads this computer started are kept;
        // empty: the user's folder (UploadPartRecords).
        QString uploadRecordsFolder;
    };

    explicit DirectTransferService(QObject *parent = nullptr);
    explicit DirectTransferService(Options options, QObject *parent = nullptr);
    ~DirectTransferService() override;

    // Published state.
    const QList<TransferItem> &items() const { return m_items; }
    bool isTransferring() const { return m_isTransferring; }
    qint64 currentIndex() const { return m_currentIndex; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    bool isPreparing() const { return m_isPreparing; }
    void setPreparing(bool preparing);
    qint64 preparingCount() const { return m_preparingCount; }
    void setPreparingCount(qint64 count);
    TransferDirection direction() const { return m_direction; }
    // Set by cancelTransfer(), cleared by each start; not published.
    bool isCancelled() const { return m_isCancelled; }
    bool didAutoRetry() const { return m_didAutoRetry; }
    // The current or last run stopped because its phone could no longer be
    // reached: its unfinished files failed as "Connection lost". Cleared by
    // every start, retry and reset.
    bool lostConnection() const { return m_lostConnection; }
    // Set only by the window, before it retries on its own.
    void setDidAutoRetry(bool used);
    // The file name of the pending conflict question.
    const std::optional<QString> &conflictFileName() const { return m_conflictFileName; }
    // Whether what exists under that name is a folder (set before the name,
    // so it holds when conflictFileNameChanged arrives).
    bool conflictTargetIsFolder() const { return m_conflictTargetIsFolder; }
    qint64 generation() const { return m_generation; }
    // The pipes, sockets and devices in the chosen folders that the current
    // upload batch left out (only regular files are sent); set before the
    // batch's itemsReset().
    qint64 specialFilesLeftOut() const { return m_specialFilesLeftOut; }

    // Computed from the items.
    bool hasFailedWithError() const { return m_failedWithErrorCount > 0; }
    qint64 cancelledCount() const { return countOf(Status::cancelled); }
    qint64 completedCount() const { return countOf(Status::completed); }
    qint64 failedCount() const { return countOf(Status::failed); }
    qint64 skippedCount() const { return countOf(Status::skipped); }
    // The sizes of all items. Sizes are the phone's word: a negative one
    // counts as 0, and the sum stops at the largest qint64 (SizeSum).
    qint64 totalBytes() const { return m_totalBytes.value(); }
    // Sizes of the completed items plus the bytes of the items in progress,
    // summed the same way and never more than totalBytes(), so that a
    // fraction made of the two lies in [0, 1].
    qint64 transferredBytes() const;
    // The first item in progress.
    std::optional<TransferItem> currentItem() const;
    // At least one item, and none pending or in progress.
    bool allItemsFinished() const;

    // Operations. `client` is the window's connected client; the service
    // keeps it for a retry.
    void startDownload(const QList<TransferClient::FileEntry> &files, const QString &basePath,
                       const QString &destination, std::shared_ptr<TransferClient> client);
    // `localPaths`: files and folders as the disk names them (bytes). The
    // folders are listed on a worker: isPreparing (with preparingCount, the
    // number of paths given) stays raised until the items are published and
    // the batch runs, or nothing was found; cancelTransfer() ends it too.
    void startUpload(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                     std::shared_ptr<TransferClient> client);
    // Uploads exactly these files, each to its relative path (names joined
    // by "/") below `remoteDestDir`: no folder is expanded. Resuming a stored
    // folder transfer sends its unfinished files this way.
    void startUploadOfFiles(const QList<QByteArray> &localPaths, const QStringList &relativePaths,
                            const QString &remoteDestDir, std::shared_ptr<TransferClient> client);
    // Retries the failed items of the last batch. With a connection set, the
    // retry runs on the connection's current client (a reconnect may have
    // replaced the one the batch was given), and only when that client is
    // for the batch's phone; without one, on the client the batch was given.
    void retryFailed();
    // The window's connection, whose published client a retry uses. Kept
    // weakly; unset: retries use the client their batch was given.
    void setConnection(const ConnectionState *connection);
    void cancelTransfer();
    void resolveConflict(ConflictChoice choice, bool applyToAll);
    // The phone of the running batch went away while the batch waits for a
    // conflict answer: the question closes, the file it was about and every
    // file still to come fail as "Connection lost" (a retry takes them up),
    // and the batch ends. Without a pending question nothing happens: a
    // batch that is sending finds out on its own.
    void abandonConflictForLostPhone();
    void reset();

    // A free name beside `existing` for "keep both": "report 2.pdf", "report
    // 3.pdf"... up to 999, then a short random suffix. Native bytes in and out.
    static QByteArray uniqueLocalName(const QByteArray &existing);
    // The same for a name, with `exists` telling which names are taken.
    static QByteArray uniqueLocalName(const QByteArray &name,
                                     const std::function<bool(const QByteArray &)> &exists);
    // Whether the error means the phone can no longer be reached.
    static bool isConnectionError(const ClientError &error);
    // How a failed request bears on the rest of the batch: only its item, the
    // connection (the phone is gone), or the trust between the two (the phone
    // withdrew it, or another certificate answered): then nothing more is sent.
    enum class FailureKind { item, connection, trust };
    static FailureKind failureKind(const ClientError &error);
    // The phone as partial files and upload records name it: the pinned
    // fingerprint, else the address.
    static QString phoneIdentity(const TransferClient &client);
    static QString choiceText(ConflictChoice choice);

Q_SIGNALS:
    // The whole list was replaced (a start or a reset).
    void itemsReset();
    // One item's status, bytes or error changed, or it was replaced.
    void itemChanged(int index);
    // The number of items in some status changed (finished, failed...).
    void countsChanged();
    void isTransferringChanged(bool transferring);
    void currentIndexChanged(qint64 index);
    void bytesPerSecondChanged(qint64 bytesPerSecond);
    void isPreparingChanged(bool preparing);
    void preparingCountChanged(qint64 count);
    void directionChanged(DirectTransferService::TransferDirection direction);
    void didAutoRetryChanged(bool used);
    void conflictFileNameChanged(const std::optional<QString> &fileName);
    void conflictTargetIsFolderChanged(bool isFolder);

private:
    // Drives progress reports and the speed with a clock of its own.
    friend class TestDirectTransferService;

    using ClientPtr = std::shared_ptr<TransferClient>;

    // --- batch runs (one .cpp file each) ---
    // The download batch.
    QCoro::Task<> executeDownloads(QByteArray destination, ClientPtr client, qint64 generation,
                                   CancellationToken token);
    // The upload batch; `localPaths` holds one file per item, in item order.
    QCoro::Task<> executeUploads(QList<QByteArray> localPaths, QString remoteDestDir,
                                 ClientPtr client, qint64 generation, CancellationToken token);
    // Retry of failed items.
    void retryFailedDownloads(const QByteArray &destination, ClientPtr client);
    QCoro::Task<> retryDownloadLoop(QByteArray destination, ClientPtr client, qint64 generation,
                                    CancellationToken token);
    void retryFailedUploads(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                            ClientPtr client);

    // Steps of the download batch and of its retry, which share one routine
    // per item.
    enum class DownloadStep { next, end };
    struct DownloadRun
    {
        QByteArray destination;
        ClientPtr client;
        qint64 generation = 0;
        CancellationToken token;
        // The retry asks no question, logs only failures and leaves the items
        // after a connection error as they are.
        bool isRetry = false;
        QString phone; // phoneIdentity() of the client
        bool stoppedForTrust = false;
        // The folder of the last item, entered below the destination by the
        // names in folderComponents and kept open for the items after it
        // while its path still leads to it (folderEntry).
        std::optional<LocalFolder> folder = std::nullopt;
        QList<QByteArray> folderComponents = {};
        LocalFolder::Entry folderEntry = {};
    };
    QCoro::Task<DownloadStep> downloadItem(DownloadRun *run, qsizetype position,
                                           qsizetype count);
    // A refused or failed item: marks it while the run is current; after a
    // connection error the batch fails the rest, and after a refusal of
    // trust every run stops.
    DownloadStep failDownload(DownloadRun *run, const QUuid &itemId, qsizetype hint,
                              const ClientError &error);
    DownloadStep failDownload(DownloadRun *run, const QUuid &itemId, qsizetype hint,
                              const QString &description, bool connectionError = false);
    static QString downloadFailedMessage(const DownloadRun &run);
    // Opens the destination and enters (making where missing) the folder
    // `components` below it, without following a link, as run->folder.
    static std::optional<ClientError> enterFolder(DownloadRun *run,
                                                  const QList<QByteArray> &components);
    // Whether run.folder is the folder that `components` name now.
    static bool isKeptFolder(const DownloadRun &run, const QList<QByteArray> &components);
    void stopDownloads(qsizetype position, qsizetype count, qint64 generation,
                       const CancellationToken &token);
    // Renames the complete partial file to `target` in `folder`. What is
    // there by then is replaced only when it is what the user chose to
    // replace (`replacing`, or anything with `replaceWhatever`): a file in
    // the same rename, a folder by moving it to the Trash first. Anything
    // else makes the file take a free name beside it. The error text on
    // failure.
    std::optional<QString> moveIntoPlace(const LocalFolder &folder, const QByteArray &part,
                                         QByteArray &target,
                                         const std::optional<LocalFolder::Entry> &replacing,
                                         bool replaceWhatever);
    void logDownloadStarted(qint64 generation) const;
    void logDownloadEnded(bool current, qint64 generation) const;

    // --- upload preparation ---
    struct UploadSources
    {
        QList<QByteArray> localPaths; // files only, in upload order
        QStringList relativePaths;    // cleaned names joined by "/"
        qint64 leftOut = 0;           // pipes, sockets and devices not taken
    };
    // The files of a chosen selection and their items, made on a worker
    // thread. `stop` is raised by the owner to end a long walk early.
    struct PreparedUpload
    {
        QList<QByteArray> localPaths;
        QList<TransferItem> items;
        qint64 leftOut = 0;
    };
    static PreparedUpload listUploadSelection(const QList<QByteArray> &localPaths,
                                              const QString &remoteDestDir,
                                              const std::shared_ptr<std::atomic_bool> &stop);
    // Expands the selection off the main thread, then runs the batch.
    QCoro::Task<> prepareAndExecuteUploads(QList<QByteArray> localPaths, QString remoteDestDir,
                                           ClientPtr client, qint64 generation,
                                           CancellationToken token);
    // An upload selection is being expanded for the current generation.
    bool isPreparingUpload() const { return m_uploadPreparation == m_generation; }
    static UploadSources expandUploadSources(const QList<QByteArray> &localPaths,
                                             const std::atomic_bool *stop = nullptr);
    static QList<TransferItem> makeUploadItems(const QList<QByteArray> &localPaths,
                                               const QStringList &relativePaths,
                                               const QString &remoteDestDir);
    static TransferItem buildUploadItem(const QByteArray &localPath, const QString &relativePath,
                                        const QString &remoteDestDir);
    // A free phone path in `folder` for "keep both".
    QCoro::Task<QString> uniqueRemotePath(QString folder, QString name, ClientPtr client,
                                          CancellationToken token);

    // Steps of the upload batch.
    enum class UploadStep { next, end };
    using CheckResult = TransferClient::Result<TransferClient::CheckFilesResponse>;
    // The check-files question of the item after the one being sent, asked
    // while that one is on its way: the phone answers it in the shadow of
    // the upload instead of between two uploads.
    struct UploadLookahead
    {
        QUuid itemId;
        QString remotePath;
        QCoro::Task<CheckResult> check;
    };
    // What one run of the upload batch keeps between its items.
    struct UploadRun
    {
        QList<QByteArray> localPaths; // one per item
        QString remoteDestDir;
        QSet<QString> createdFolders;
        // Every phone path this run has sent a file to, or is sending one to.
        QSet<QString> sentPaths;
        // The phone as the upload records name it.
        QString phone;
        std::optional<UploadLookahead> lookahead;
        // Ends the lookahead's request when the run ends.
        CancellationSource lookaheadCancel;
    };
    QCoro::Task<UploadStep> uploadItem(ClientPtr client, qint64 generation,
                                       CancellationToken token, qsizetype position,
                                       qsizetype count, UploadRun *run);
    // Asks ahead for the first item after `position` still to be sent, when
    // nothing this run sends can change the answer before its turn.
    void startLookahead(const ClientPtr &client, qsizetype position, UploadRun *run);
    static QCoro::Task<CheckResult> checkAhead(ClientPtr client, QString folder,
                                               QStringList names, CancellationToken token);
    // What one admitted file is sent with, again after every 409 answer.
    struct AdmittedUpload
    {
        QByteArray localPath;
        QString sessionId;
        QString fileId;
        QString token;
        QString phoneFolder;
        qint64 resumeOffset = 0;
        QUuid itemId;
        QString fileName;
    };
    // Sends the file; a 409 answer is met with a growing wait and the same
    // upload again, up to five times.
    QCoro::Task<TransferClient::Result<void>> sendWithBackoff(AdmittedUpload upload,
                                                              ClientPtr client, qint64 generation,
                                                              CancellationToken token, int index);
    UploadStep failUpload(const QUuid &itemId, qsizetype hint, qint64 generation,
                          const ClientError &error);
    UploadStep failUpload(const QUuid &itemId, qsizetype hint, qint64 generation,
                          const QString &description, bool connectionError);
    // The records of the uploads this computer started (Options).
    UploadPartRecords uploadRecords() const;
    // Why the item cannot be sent as it stands (a phone path outside the
    // destination, a local name that is not text), or nothing.
    static std::optional<QString> uploadRefusal(const QByteArray &localPath,
                                                const TransferItem &item,
                                                const QString &remoteDestDir);

    // --- shared by every batch ---
    bool isCurrent(qint64 generation) const { return m_generation == generation; }
    // Whether the batch must stop before its next item: a user cancel, a
    // newer generation or a cancelled task.
    bool shouldStop(qint64 generation, const CancellationToken &token) const;
    // Steps shared by every start and retry: a new generation, the previous
    // task cancelled and the batch started as the active task. `body` gets
    // the new generation and the task's token and returns the batch's task.
    void launchBatch(std::function<QCoro::Task<>(qint64, CancellationToken)> body);
    // The published state of a new batch: items, isTransferring, speed 0,
    // isCancelled false, direction. Leaves preparing, the remembered choice
    // and didAutoRetry alone (each start says what it resets).
    void beginBatch(QList<TransferItem> items, TransferDirection direction,
                    qint64 specialFilesLeftOut = 0);
    // Fails the item with `description` and logs `logMessage` (error,
    // transfer) while the batch is current; the item's position, or -1 when
    // the batch is no longer current or the item is gone.
    int markFailed(const QUuid &itemId, qsizetype hint, qint64 generation,
                   const QString &description, const QString &logMessage);
    // Failed items become pending again, without bytes or error (a retry).
    void makeFailedPending();
    // The phone refused this computer (`error`): the item and every item
    // after it still to come fail with a text that says so, the batch ends
    // without a further request, and no retry follows. Only while the batch
    // is current; returns whether it was.
    bool stopForTrust(const QUuid &itemId, qsizetype hint, qint64 generation,
                      const ClientError &error, const QString &logMessage);
    bool stoppedForTrust(qint64 generation) const { return m_trustStopGeneration == generation; }
    // The end step's flag: not cancelled, and every item completed or skipped.
    bool endBeaconCompleted() const;
    // The end step after the end beacon: clears isTransferring and the speed
    // when the batch is still current; returns whether it was.
    bool finishIfCurrent(qint64 generation);

    // The position of the item with `id`, trying `hint` first; -1 when gone.
    int indexOfItem(const QUuid &id, qsizetype hint) const;
    void setItems(QList<TransferItem> items);
    void setItemStatus(int index, Status status);
    void setItemBytes(int index, qint64 bytes);
    void setItemError(int index, std::optional<QString> error);
    // Status and error in one change (a failure, a cancel mark).
    void finishItem(int index, Status status, std::optional<QString> error);
    // Replaces an item with a new one at the same position (keep both).
    void replaceItem(int index, TransferItem item);
    // From position `from`: every pending or in-progress item gets `status`
    // and "Cancelled" (a stop before an item).
    void markStopped(qsizetype from, Status status);
    // From position `from`: items fail with "Connection lost"; with
    // `keepFinished`, completed and skipped items keep their state.
    void failRemaining(qsizetype from, bool keepFinished);
    // From position `from`: only the items still waiting fail with
    // "Connection lost".
    void failPending(qsizetype from);

    void setTransferring(bool transferring);
    void setCurrentIndex(qint64 index);
    void setBytesPerSecond(qint64 bytesPerSecond);
    void setDirection(TransferDirection direction);
    void setConflictFileName(std::optional<QString> fileName);
    void setConflictTargetIsFolder(bool isFolder);

    // The conflict question for the item `itemId` of the batch `generation`:
    // the remembered choice when there is one, else the user's answer
    // (remembered when it applies to all). Nothing when the batch stopped
    // being current, was cancelled, or the question was closed meanwhile.
    QCoro::Task<std::optional<ConflictChoice>> askConflict(QString fileName, qint64 generation,
                                                           CancellationToken token,
                                                           bool isFolder = false);
    // Closes a pending question: its waiter wakes with no answer.
    void closeConflictQuestion();

    // A progress callback for one item: safe to call from any thread; each
    // call becomes one queued applyProgress on the main thread.
    std::function<void(qint64)> progressCallback(qint64 generation, int index, QUuid itemId);
    void applyProgress(qint64 generation, int index, const QUuid &itemId, qint64 bytes);
    void updateSpeed();

    void logTransfer(LogLevel level, const QString &message, const LogContext &context = {}) const;
    void logFileOps(LogLevel level, const QString &message, const LogContext &context = {}) const;

    qint64 countOf(Status status) const { return m_statusCounts[int(status)]; }
    // Counter upkeep around one item write.
    void uncount(const TransferItem &item);
    void count(const TransferItem &item);
    void recount();

    const Options m_options;
    const Clock &m_clock;

    // Published.
    QList<TransferItem> m_items;
    bool m_isTransferring = false;
    qint64 m_currentIndex = 0;
    qint64 m_bytesPerSecond = 0;
    bool m_isPreparing = false;
    qint64 m_preparingCount = 0;
    qint64 m_specialFilesLeftOut = 0;
    TransferDirection m_direction = TransferDirection::toComputer;
    bool m_isCancelled = false;
    bool m_didAutoRetry = false;
    bool m_lostConnection = false;
    std::optional<QString> m_conflictFileName;
    bool m_conflictTargetIsFolder = false;

    // Retry context: what the last start was given; the client becomes the
    // one each retry runs on.
    ClientPtr m_retryClient;
    QPointer<const ConnectionState> m_connection;
    std::optional<QByteArray> m_retryDownloadDestination;
    std::optional<QList<QByteArray>> m_retryUploadLocalURLs;
    std::optional<QString> m_retryUploadRemoteDestDir;

    TaskHandle m_activeTask;
    qint64 m_generation = 0;
    // The generation of the batch that the phone stopped by refusing this
    // computer; a retry of it is refused until a new batch starts.
    qint64 m_trustStopGeneration = -1;
    bool m_stoppedForTrust = false;
    // The generation whose start is still expanding its upload selection.
    qint64 m_uploadPreparation = -1;

    // The pending question and the generation of the batch that asked it.
    std::unique_ptr<OneShot<ConflictAnswer>> m_conflictQuestion;
    qint64 m_conflictGeneration = -1;
    std::optional<ConflictChoice> m_rememberedChoice;

    struct SpeedSample
    {
        double seconds = 0;
        qint64 bytes = 0;
    };
    std::deque<SpeedSample> m_speedSamples;

    // Kept with every item write.
    qint64 m_statusCounts[TransferItem::statusCount] = {};
    qint64 m_failedWithErrorCount = 0;
    RunningSizeSum m_totalBytes;
    RunningSizeSum m_completedBytes;
    RunningSizeSum m_inProgressBytes;
};
