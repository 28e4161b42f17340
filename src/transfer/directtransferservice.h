#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"
#include "transfer/conflictquestion.h"
#include "transfer/downloadpreparation.h"
#include "transfer/progressgate.h"
#include "transfer/transferbatch.h"
#include "transfer/transferitem.h"
#include "transfer/transferretry.h"
#include "transfer/uploadleftout.h"
#include "transfer/uploadstart.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class ConnectionState;

// The transfer model of one window: one batch of files at a time, either
// downloaded from the phone into a local folder or uploaded to a phone folder,
// through the window's connected TransferClient. The service starts,
// cancels and retries batches and counts their generations; the pieces do
// the rest: TransferBatch (the items, counters and speed, read through
// batch()), ConflictQuestion, DownloadPreparation and UploadStart (the
// listing before a batch), the runners (through BatchRun), TransferRetry
// (what a retry runs with) and TransferFailure.
//
// Strategy: everything runs on the main thread, except the listing of the
// folders chosen for an upload, which runs on a worker. While a selection
// is listed (a download's on the phone, an upload's on the worker)
// isPreparing is raised; the service alone raises and clears it, as every
// published flag. A batch is a coroutine owned by m_activeTask; it gives the
// thread up only while it waits (a beacon, a conflict answer, a file
// transfer, a yield), so outside calls (cancel, answer, reset, a new start)
// fall between its steps and no lock is needed. Every start, retry and
// cancel adds 1 to the generation; a batch and each of its progress reports
// carry the generation of their start and change nothing once it is no
// longer current. After every wait a batch re-checks that it is current and
// finds its item again by id, never by a position kept across the wait.
//
// A conflict question is closed when the batch that asked it is cancelled or
// superseded, and an answer (resolveConflict()) that arrives for a batch that
// is no longer current is ignored.
class DirectTransferService : public QObject
{
    Q_OBJECT

public:
    using TransferItem = ::TransferItem;
    using Status = TransferItem::Status;

    enum class TransferDirection { toComputer, toPhone };
    Q_ENUM(TransferDirection)

    using ConflictChoice = ConflictQuestion::Choice;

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
        // The least time between two deliveries of a run's progress reports.
        std::chrono::milliseconds progressInterval = ProgressGate::defaultInterval;
    };

    explicit DirectTransferService(QObject *parent = nullptr);
    explicit DirectTransferService(Options options, QObject *parent = nullptr);
    ~DirectTransferService() override;

    // The items of the current or last batch, their counters and speed.
    const TransferBatch &batch() const { return m_batch; }
    // The pending conflict question of the running batch, if any.
    const ConflictQuestion &conflict() const { return m_conflict; }

    // Published state.
    bool isTransferring() const { return m_isTransferring; }
    bool isPreparing() const { return m_isPreparing; }
    qint64 preparingCount() const { return m_preparingCount; }
    TransferDirection direction() const { return m_direction; }
    // Set by cancelTransfer(), cleared by each start; not published.
    bool isCancelled() const { return m_isCancelled; }
    bool didAutoRetry() const { return m_didAutoRetry; }
    // Set only by the window, before it retries on its own.
    void setDidAutoRetry(bool used);
    qint64 generation() const { return m_generation; }

    // Operations. `client` is the window's connected client; the service
    // keeps it for a retry.
    void startDownload(const QList<TransferClient::FileEntry> &files, const QString &basePath,
                       const QString &destination, std::shared_ptr<TransferClient> client);

    // A download of files and folders picked in the phone pane, and how its
    // preparation ended.
    using SelectionDownload = DownloadPreparation::Selection;
    using SelectionEnd = DownloadPreparation::End;
    // The phone folders of the selection are listed on the phone while
    // isPreparing (with preparingCount, the number of paths) is raised; then
    // the files start as a download below the deepest folder that holds the
    // whole selection. `ended` is called once the preparation is over,
    // unless it was cancelled; with nothing to copy no batch starts.
    void startDownloadOfSelection(SelectionDownload selection,
                                  std::shared_ptr<TransferClient> client,
                                  std::function<void(const SelectionEnd &)> ended);
    // The phone folders of a download are being listed.
    bool isListingSelection() const { return m_downloadPreparation.isRunning(); }
    // `localPaths`: files and folders as the disk names them (bytes). The
    // folders are listed on a worker: isPreparing (with preparingCount, the
    // number of paths given) stays raised until the items are published and
    // the batch runs, or nothing was found; cancelTransfer() ends it too.
    // A selection of more files than the bound starts no batch: the
    // preparation ends and the bound's `exceeded` is called.
    using UploadBound = ::UploadBound;
    void startUpload(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                     std::shared_ptr<TransferClient> client, UploadBound bound = {});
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
    void setConnection(const ConnectionState *connection) { m_retry.setConnection(connection); }
    void cancelTransfer();
    // Ends a preparation: the listing of a download's phone folders, else
    // (by cancelTransfer()) an upload's listing.
    void cancelPreparation();
    void resolveConflict(ConflictChoice choice, bool applyToAll);
    // The phone of the running batch went away while the batch waits for a
    // conflict answer: the question closes, the file it was about and every
    // file still to come fail as "Connection lost" (a retry takes them up),
    // and the batch ends. Without a pending question nothing happens: a
    // batch that is sending finds out on its own.
    void abandonConflictForLostPhone();
    void reset();

Q_SIGNALS:
    void isTransferringChanged(bool transferring);
    void isPreparingChanged(bool preparing);
    void preparingCountChanged(qint64 count);
    void directionChanged(DirectTransferService::TransferDirection direction);
    void didAutoRetryChanged(bool used);

private:
    // Drives progress reports and the speed with a clock of its own.
    friend class TestDirectTransferService;
    // Raises the preparation where a test needs a busy window.
    friend struct ServicePreparationAccess;
    // A run's steps work on the service's items, question and flags.
    friend class BatchRun;
    // The starts of a download and an upload of a selection raise the
    // preparation and begin the batch.
    friend class DownloadPreparation;
    friend class UploadStart;

    using ClientPtr = std::shared_ptr<TransferClient>;

    // The failed items become pending and `body` runs them as a batch;
    // `what` names them in the log line.
    void relaunchFailed(const QString &what, bool fromFirstItem,
                        std::function<QCoro::Task<>(qint64, CancellationToken)> body);

    // An upload selection is being expanded for the current generation.
    bool isPreparingUpload() const { return m_uploadPreparation == m_generation; }
    // False, with a log line, while a batch runs or an upload is being prepared.
    bool uploadMayStart();

    // --- shared by every batch ---
    bool isCurrent(qint64 generation) const { return m_generation == generation; }
    // Steps shared by every start and retry: a new generation, the previous
    // task cancelled and the batch started as the active task. `body` gets
    // the new generation and the task's token and returns the batch's task.
    void launchBatch(std::function<QCoro::Task<>(qint64, CancellationToken)> body);
    // The published state of a start's batch: items, isTransferring,
    // position and speed 0, isCancelled false, direction; the preparation
    // ended, the remembered choice and didAutoRetry cleared.
    void beginNewBatch(QList<TransferItem> items, TransferDirection direction,
                       UploadLeftOut leftOut = {});
    bool stoppedForTrust(qint64 generation) const { return m_trustStopGeneration == generation; }
    void setPreparing(bool preparing);
    void setPreparingCount(qint64 count);
    void endPreparation();
    void setTransferring(bool transferring);
    void setDirection(TransferDirection direction);

    void logTransfer(LogLevel level, const QString &message, const LogContext &context = {}) const;
    void logFileOps(LogLevel level, const QString &message, const LogContext &context = {}) const;
    // The receivers of those lines, for the runs.
    const LogFunction &transferLogFunction() const { return m_transferLog; }
    const LogFunction &fileOpsLogFunction() const { return m_fileOpsLog; }

    const Options m_options;
    const LogFunction m_transferLog;
    const LogFunction m_fileOpsLog;

    TransferBatch m_batch;
    ConflictQuestion m_conflict;

    // Published.
    bool m_isTransferring = false;
    bool m_isPreparing = false;
    qint64 m_preparingCount = 0;
    TransferDirection m_direction = TransferDirection::toComputer;
    bool m_isCancelled = false;
    bool m_didAutoRetry = false;

    // What the last start was given, and the client a retry runs on.
    TransferRetry m_retry;

    TaskHandle m_activeTask;
    DownloadPreparation m_downloadPreparation{*this};
    qint64 m_generation = 0;
    // The generation of the batch that the phone stopped by refusing this
    // computer; a retry of it is refused until a new batch starts.
    qint64 m_trustStopGeneration = -1;
    bool m_stoppedForTrust = false;
    // The generation whose start is still expanding its upload selection.
    qint64 m_uploadPreparation = -1;
};
