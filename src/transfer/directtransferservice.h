#pragma once

#include "foundation/applogger.h"
#include "session/client/transferclient.h"
#include "transfer/batch/conflictquestion.h"
#include "transfer/batch/transferbatch.h"
#include "transfer/batch/transferitem.h"
#include "transfer/batch/transferjob.h"
#include "transfer/batch/transferretry.h"
#include "transfer/batch/uploadleftout.h"
#include "transfer/preparation/downloadpreparation.h"
#include "transfer/preparation/preparationhost.h"
#include "transfer/preparation/uploadpreparation.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ConnectionState;

// The transfer model of one window: one batch of files at a time, either
// downloaded from the phone into a local folder or uploaded to a phone folder,
// through the window's connected TransferClient. Each batch is a TransferJob,
// which owns its items, question, runs and outcome; the service keeps the
// current one (read through batch() and conflict()), and starts, cancels and
// retries batches. DownloadPreparation and UploadPreparation list a
// selection before its batch starts; TransferRetry picks a retry's client.
//
// Strategy: everything runs on the main thread, except the listing of the
// folders chosen for an upload, which runs on a worker. While a selection
// is listed (a download's on the phone, an upload's on the worker)
// isPreparing is raised; the service alone raises and clears it, as every
// published flag. A batch's run is a coroutine that gives the thread up
// only while it waits (a beacon, a conflict answer, a file transfer, a
// yield), so outside calls (cancel, answer, reset, a new start) fall between
// its steps and no lock is needed. A start, a retry or a cancel ends the
// run before it: that run changes nothing from then on, and a new batch
// replaces the current one, which the window then follows (batchChanged()).
class DirectTransferService : public QObject, private PreparationHost
{
    Q_OBJECT

public:
    using TransferItem = ::TransferItem;
    using Status = TransferItem::Status;

    using TransferDirection = TransferJob::Direction;
    using ConflictChoice = ConflictQuestion::Choice;
    using Options = TransferJob::Options;

    explicit DirectTransferService(QObject *parent = nullptr);
    explicit DirectTransferService(Options options, QObject *parent = nullptr);
    // Stops the current batch's run and the preparations.
    ~DirectTransferService() override;

    // The items of the current or last batch, their counters and speed; the
    // object is the current batch's, and changes with batchChanged().
    const TransferBatch &batch() const { return m_current->batch(); }
    // The pending conflict question of the running batch, if any; the
    // object changes with batchChanged().
    const ConflictQuestion &conflict() const { return m_current->conflict(); }

    // Published state.
    bool isTransferring() const { return m_isTransferring; }
    bool isPreparing() const { return m_isPreparing; }
    qint64 preparingCount() const { return m_preparingCount; }
    TransferDirection direction() const { return m_direction; }
    // The user cancelled the current batch (and did not retry it); not
    // published.
    bool isCancelled() const { return m_current->isCancelled(); }
    bool didAutoRetry() const { return m_didAutoRetry; }
    // Set only by the window, before it retries on its own.
    void setDidAutoRetry(bool used);

    // Operations. `client` is the window's connected client, which the batch
    // keeps for a retry. A start returns whether it began, a batch or the
    // listing of a selection: it is refused while a batch runs or an upload
    // is listed.
    bool startDownload(const QList<TransferClient::FileEntry> &files, const QString &basePath,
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
    bool startUpload(const QList<QByteArray> &localPaths, const QString &remoteDestDir,
                     std::shared_ptr<TransferClient> client, UploadBound bound = {});
    // Uploads exactly these files, each to its relative path (names joined
    // by "/") below `remoteDestDir`: no folder is expanded. Resuming a stored
    // folder transfer sends its unfinished files this way.
    bool startUploadOfFiles(const QList<QByteArray> &localPaths, const QStringList &relativePaths,
                            const QString &remoteDestDir, std::shared_ptr<TransferClient> client);
    // Retries the failed items of the current batch, as a new run of it.
    // With a connection set, the retry runs on the connection's current
    // client (a reconnect may have replaced the one the batch was given),
    // and only when that client is for the batch's phone; without one, on
    // the client the batch last ran on.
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
    // Clears the current batch's list (the user dismissed it).
    void reset();

Q_SIGNALS:
    // Another batch became the current one: batch() and conflict() are its
    // objects now. Emitted before the new batch's first run, with the
    // published state still the last batch's.
    void batchChanged();
    void isTransferringChanged(bool transferring);
    void isPreparingChanged(bool preparing);
    void preparingCountChanged(qint64 count);
    void directionChanged(DirectTransferService::TransferDirection direction);
    void didAutoRetryChanged(bool used);

private:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // --- PreparationHost ---
    void showPreparation(qint64 count) override;
    void endPreparation() override;
    bool isBatchRunning() const override { return m_isTransferring; }
    bool startListedDownload(const QList<TransferClient::FileEntry> &files,
                             const QString &basePath, const QString &destination,
                             ClientPtr client) override;
    void startListedUpload(UploadPlanner::Prepared prepared, QString remoteDestDir,
                           ClientPtr client) override;
    const LogFunction &transferLog() const override { return m_context->options.transferLog; }

    // False, with a log line, while a batch runs or an upload is listed.
    bool mayStart(const QString &refusal);
    // A new batch becomes current and runs: the last one's run ends, the
    // window follows the new one, and the published state becomes its:
    // transferring in its direction, the preparation ended, no automatic
    // retry used.
    void startBatch(std::shared_ptr<TransferJob> job, ClientPtr client, TransferJob::Body body);
    void startUploadBatch(QList<TransferItem> items, UploadLeftOut leftOut,
                          QList<QByteArray> localPaths, QString remoteDestDir, ClientPtr client);
    // The failed items of the current batch become pending and `body` runs
    // them as a new run; `what` names them in the log line.
    void retryRun(const QString &what, bool fromFirstItem, ClientPtr client,
                  TransferJob::Body body);

    void setPreparing(bool preparing);
    void setPreparingCount(qint64 count);
    void setTransferring(bool transferring);
    void setDirection(TransferDirection direction);

    void logTransfer(LogLevel level, const QString &message, const LogContext &context = {}) const;
    void logFileOps(LogLevel level, const QString &message, const LogContext &context = {}) const;

    const std::shared_ptr<TransferJob::Context> m_context;
    // Never null: an empty batch before the first start.
    std::shared_ptr<TransferJob> m_current;

    // Published.
    bool m_isTransferring = false;
    bool m_isPreparing = false;
    qint64 m_preparingCount = 0;
    TransferDirection m_direction = TransferDirection::toComputer;
    bool m_didAutoRetry = false;

    TransferRetry m_retry;
    DownloadPreparation m_downloadPreparation{*this};
    UploadPreparation m_uploadPreparation{*this};
};
