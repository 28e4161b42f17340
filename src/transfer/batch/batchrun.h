#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/batch/conflictquestion.h"
#include "transfer/batch/progressgate.h"
#include "transfer/batch/transferjob.h"

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TransferBatch;

// One run of a TransferJob: the batch itself, or a retry of its failed
// items. What a runner (DownloadRunner, UploadRunner) works through: the
// job's items, this run's client and token, and the steps every run takes
// the same way — whether to go on, an item failed (the one place where
// failures are handled), the conflict question, the progress reports, the
// end, the log lines.
//
// Strategy: the job makes one per run and hands it to the runner's
// coroutine, which holds it, and through it the job, until it ends. Only
// the job moves a run on from current (to cancelled or superseded,
// TransferJob::RunState); a run changes the items only while it is current,
// and a runner asks goesOn() after every wait and winds down once it is
// false. Once the job's service
// is gone, the run's log lines go nowhere. Main thread only, except the
// progress callbacks.
class BatchRun final : public std::enable_shared_from_this<BatchRun>
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;
    using ConflictChoice = ConflictQuestion::Choice;

    // Whether a run goes on to its next item once one has ended.
    enum class Step { next, end };
    // What a lost connection takes with its item: the rest of the batch
    // (or only the rest still to be sent, keeping what is finished), or,
    // for a retry, only the items it had still to fetch.
    enum class LostConnection { failRest, failRestKeepingFinished, failPending };
    // How the failures of this run are logged and how far a lost
    // connection reaches; set by its runner before the first item.
    struct Failures
    {
        QString logMessage;
        LostConnection reach = LostConnection::failRest;
    };

    // Made by TransferJob::run(), which alone moves `state` on.
    static std::shared_ptr<BatchRun> create(std::shared_ptr<TransferJob> job,
                                            std::shared_ptr<const TransferJob::RunState> state,
                                            ClientPtr client, CancellationToken token);

    TransferBatch &batch() const;
    const ClientPtr &client() const { return m_client; }
    const CancellationToken &token() const { return m_token; }

    // The question after every wait: the run is current, its task has not
    // been cancelled and its service is still there.
    bool goesOn() const;
    // The user cancelled the run, and nothing newer took over yet.
    bool isCancelled() const { return *m_state == TransferJob::RunState::cancelled; }

    // The number the log lines give this run, and the service's count now.
    qint64 number() const { return m_number; }
    qint64 latestNumber() const;

    // The choice the user gave for the whole batch, if any.
    std::optional<ConflictChoice> rememberedChoice() const;
    // The conflict question for one item: the remembered choice when there
    // is one, else the user's answer (remembered when it applies to all).
    // Nothing when the run stopped going on meanwhile, or the question was
    // closed.
    QCoro::Task<std::optional<ConflictChoice>> askConflict(QString fileName, bool isFolder = false);

    void setFailures(Failures failures) { m_failures = std::move(failures); }
    // The one place an item fails. What `error` means for the batch
    // (TransferFailure::kindOf) decides how far it reaches: only its item
    // (next), the connection (the item and what `reach` says; end), or the
    // trust between phone and computer (the run stops; end). A run that is
    // no longer current marks nothing and ends.
    Step fail(const QUuid &itemId, qsizetype hint, const ClientError &error);
    // The item cannot go for a reason of its own: it fails with
    // `description` (logged unless `logged` is false, when the caller has
    // said why already) and the run goes on, while it is current.
    Step failItem(const QUuid &itemId, qsizetype hint, const QString &description,
                  bool logged = true);
    // The phone is gone after the item `itemId`, which failed already: the
    // items `reach` names fail with it. The run ends.
    Step failAfter(const QUuid &itemId, qsizetype hint);
    // The user cancelled the batch while `itemId` was on its way: the item,
    // which the cancel marked, shows the bytes its partial file keeps for a
    // later attempt (`bytes`) rather than the last report that reached the
    // window. Nothing happens once a newer run or job has taken over.
    void showKeptAfterCancel(const QUuid &itemId, qsizetype hint, qint64 bytes) const;
    // This run stopped because the phone refused this computer: nothing
    // more goes to it, not even the end beacon.
    bool stoppedForTrust() const { return m_stoppedForTrust; }

    // The end beacon's flag: the run went on to its end, and every item is
    // completed or skipped.
    bool endBeaconCompleted() const;
    // The end step after the end beacon: the job finishes, when the run is
    // still current; returns whether it was.
    bool finish() const;

    // A progress callback for one item: safe to call from any thread. The
    // reports of the run's items reach the main thread together, at most
    // once an interval (ProgressGate), and change nothing once the run has
    // stopped going on.
    std::function<void(qint64)> progressCallback(int index, QUuid itemId) const;

    void logTransfer(LogLevel level, const QString &message, const LogContext &context = {}) const;
    void logFileOps(LogLevel level, const QString &message, const LogContext &context = {}) const;
    // The receivers of those lines, for the helpers of a run.
    LogFunction transferLogFunction() const;
    LogFunction fileOpsLogFunction() const;

    // The options of the job's service that the runs use.
    std::chrono::milliseconds uploadBackoffStep() const;
    QString uploadRecordsFolder() const;

private:
    BatchRun(std::shared_ptr<TransferJob> job, std::shared_ptr<const TransferJob::RunState> state,
             ClientPtr client, CancellationToken token);

    // Fails the item with `description` and logs the run's failure message
    // (error, transfer) while the run is current; the item's position, or -1
    // when the run is no longer current or the item is gone.
    int markFailed(const QUuid &itemId, qsizetype hint, const QString &description,
                   bool logged = true);
    // The phone refused this computer (`error`): the item and every item
    // after it still to come fail with a text that says so, the batch ends
    // without a further request, and no retry follows. Only while the run is
    // current.
    void stopForTrust(const QUuid &itemId, qsizetype hint, const ClientError &error);
    // A log receiver that stays silent once the service is gone.
    LogFunction whileOwned(const LogFunction &log) const;

    // Applies a delivery of the run's progress reports to the batch, while
    // the run goes on.
    static ProgressGate::Deliver progressDelivery(std::weak_ptr<BatchRun> run);

    const std::shared_ptr<TransferJob> m_job;
    const ClientPtr m_client;
    const CancellationToken m_token;
    const qint64 m_number;
    const std::shared_ptr<const TransferJob::RunState> m_state;
    Failures m_failures;
    bool m_stoppedForTrust = false;
    const LogFunction m_transferLog;
    const LogFunction m_fileOpsLog;
    // Shared by the progress callbacks of every item of the run.
    std::shared_ptr<ProgressGate> m_progress;
};
