#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/conflictquestion.h"
#include "transfer/progressgate.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DirectTransferService;
class TransferBatch;

// What one run of a batch (a download, an upload or a retry) shares with the
// service that started it: the items, the client, the generation of its
// start and its task's token, and the steps every run takes the same way —
// an item failed, a stop at a refusal of trust, the conflict question, the
// progress reports, the end, the log lines.
//
// Strategy: the service makes one per run and hands it to the runner, which
// keeps it in the run's coroutine. The service stays the owner of every flag
// (the generation, the cancel, the stop for trust, isTransferring, the
// question's remembered choice); a run reads them and changes them only
// through these steps, each of which acts only while the run is current.
// The service may be destroyed while a run waits: isAlive() says whether it
// is still there, and every step but the log lines must be called only then.
// Main thread only, except the progress callbacks.
class BatchRun final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;
    using ConflictChoice = ConflictQuestion::Choice;

    BatchRun(DirectTransferService &service, ClientPtr client, qint64 generation,
             CancellationToken token);

    // Whether the service that started the run still exists.
    bool isAlive() const { return !m_service.isNull(); }
    // The guard the runners check after every wait.
    const QPointer<DirectTransferService> &service() const { return m_service; }

    TransferBatch &batch() const { return m_batch; }
    const ClientPtr &client() const { return m_client; }
    qint64 generation() const { return m_generation; }
    const CancellationToken &token() const { return m_token; }

    // The service's generation now (for the log lines).
    qint64 currentGeneration() const;
    // No start, retry or cancel came after this run's start.
    bool isCurrent() const;
    // The user cancelled the batch.
    bool isCancelled() const;
    // Whether the run must stop before its next item: a user cancel, a newer
    // generation or a cancelled task.
    bool shouldStop() const;

    // The choice the user gave for the whole batch, if any.
    std::optional<ConflictChoice> rememberedChoice() const;
    // The conflict question for one item: the remembered choice when there
    // is one, else the user's answer (remembered when it applies to all).
    // Nothing when the run stopped being current, was cancelled, or the
    // question was closed meanwhile.
    QCoro::Task<std::optional<ConflictChoice>> askConflict(QString fileName, bool isFolder = false);

    // Fails the item with `description` and logs `logMessage` (error,
    // transfer) while the run is current; the item's position, or -1 when
    // the run is no longer current or the item is gone.
    int markFailed(const QUuid &itemId, qsizetype hint, const QString &description,
                   const QString &logMessage) const;
    // The user cancelled the batch while `itemId` was on its way: the item,
    // which the cancel marked, shows the bytes its partial file keeps for a
    // later attempt (`bytes`) rather than the last report that reached the
    // window. Nothing happens once a newer batch has started.
    void showKeptAfterCancel(const QUuid &itemId, qsizetype hint, qint64 bytes) const;
    // The phone refused this computer (`error`): the item and every item
    // after it still to come fail with a text that says so, the batch ends
    // without a further request, and no retry follows. Only while the run is
    // current; returns whether it was.
    bool stopForTrust(const QUuid &itemId, qsizetype hint, const ClientError &error,
                      const QString &logMessage) const;
    bool stoppedForTrust() const;
    // The end beacon's flag: not cancelled, and every item completed or skipped.
    bool endBeaconCompleted() const;
    // The end step after the end beacon: clears isTransferring and the speed
    // when the run is still current; returns whether it was.
    bool finishIfCurrent() const;

    // A progress callback for one item: safe to call from any thread. The
    // reports of the run's items reach the main thread together, at most
    // once a frame (ProgressGate), and change nothing once the run is no
    // longer current.
    std::function<void(qint64)> progressCallback(int index, QUuid itemId) const;

    void logTransfer(LogLevel level, const QString &message, const LogContext &context = {}) const;
    void logFileOps(LogLevel level, const QString &message, const LogContext &context = {}) const;
    // The receivers of those lines, for the helpers of a run.
    LogFunction transferLogFunction() const;
    LogFunction fileOpsLogFunction() const;

    // The service's options the runs use.
    std::chrono::milliseconds uploadBackoffStep() const;
    QString uploadRecordsFolder() const;

private:
    // Applies a delivery of the run's progress reports to the batch, while
    // the run is current.
    static ProgressGate::Deliver progressDelivery(QPointer<DirectTransferService> owner,
                                                  qint64 generation);

    QPointer<DirectTransferService> m_service;
    TransferBatch &m_batch;
    const ClientPtr m_client;
    const qint64 m_generation;
    const CancellationToken m_token;
    // Kept for the log lines, which may come after the service is gone.
    const LogFunction m_transferLog;
    const LogFunction m_fileOpsLog;
    // Shared by the progress callbacks of every item of the run.
    std::shared_ptr<ProgressGate> m_progress;
};
