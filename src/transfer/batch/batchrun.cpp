/*
 * Carries one pass over a job's items and guards each item write, so that a pass which has been
 * cancelled or replaced leaves the list to its successor. A runner asks goesOn() after a wait,
 * hands an error to fail() and follows the Step it gets back. fail() chooses how far the error
 * reaches, and markFailed() writes the item itself before anything after it is touched. Progress
 * takes another road: the callbacks put byte counts into one shared gate, whose delivery looks the
 * run up again and applies them in bulk. Items are found by id, with the position only as a hint.
 */
#include "transfer/batch/batchrun.h"

#include "transfer/batch/transferbatch.h"
#include "transfer/batch/transferfailure.h"

#include <QCoreApplication>

namespace {

using Status = TransferItem::Status;

// Why a batch stopped at a refusal of trust, for its item and every item
// after it.
QString trustStopText(const ClientError &error)
{
    // A pin mismatch keeps the error's own description; other refusals of trust get the advice to
    // pair again.
    if (error.isPinMismatch())
        return error.description();
    return QCoreApplication::translate("BatchRun",
                                       "The phone no longer trusts this computer. Pair with it "
                                       "again to continue.");
}

std::optional<LogContext> payloadOf(const LogContext &context)
{
    // An empty context becomes no payload at all, so receivers can tell a plain line from one with
    // fields.
    return context.isEmpty() ? std::nullopt : std::optional<LogContext>(context);
}

} // namespace

std::shared_ptr<BatchRun> BatchRun::create(std::shared_ptr<TransferJob> job,
                                           std::shared_ptr<const TransferJob::RunState> state,
                                           ClientPtr client, CancellationToken token)
{
    std::shared_ptr<BatchRun> run(new BatchRun(std::move(job), std::move(state),
                                               std::move(client), std::move(token)));
    // The gate is made after the constructor because its delivery needs a weak pointer to the run,
    // which exists only once a shared_ptr owns it. The pointer is weak because the run holds the
    // gate and the gate holds the delivery: a strong one would close a cycle and keep both alive
    // for good.
    run->m_progress = ProgressGate::create(progressDelivery(run),
                                           run->m_job->context().options.progressInterval);
    return run;
}

// The initialisers read m_job, not the moved-from parameter, so m_job must stay declared before
// the members that are built from it. The run number is copied here and stays fixed, while
// latestNumber() reads the context anew.
BatchRun::BatchRun(std::shared_ptr<TransferJob> job,
                   std::shared_ptr<const TransferJob::RunState> state, ClientPtr client,
                   CancellationToken token)
    : m_job(std::move(job))
    , m_client(std::move(client))
    , m_token(std::move(token))
    , m_number(m_job->context().runNumber)
    , m_state(std::move(state))
    , m_transferLog(whileOwned(m_job->context().options.transferLog))
    , m_fileOpsLog(whileOwned(m_job->context().options.fileOpsLog))
{
}

LogFunction BatchRun::whileOwned(const LogFunction &log) const
{
    // The lines of a run whose service is gone would tell of a window that
    // nobody sees any more.
    return [log, context = m_job->sharedContext()](LogLevel level, const QString &message,
                                                   const std::optional<LogContext> &payload) {
        // The flag is read for each line, not once at creation. The function holds the shared
        // context and not the run, so a helper may keep it longer than the run lives.
        if (!context->ownerGone)
            log(level, message, payload);
    };
}

ProgressGate::Deliver BatchRun::progressDelivery(std::weak_ptr<BatchRun> weakRun)
{
    return [weakRun](const QList<ProgressGate::Report> &reports) {
        const std::shared_ptr<BatchRun> run = weakRun.lock();
        // The run may have been destroyed or stopped between the report and this queued call; the
        // whole delivery is dropped then.
        if (!run || !run->goesOn())
            return;
        TransferBatch &batch = run->batch();
        bool applied = false;
        for (const ProgressGate::Report &report : reports) {
            const QList<TransferItem> &items = batch.items();
            // A report can arrive after its item ended (a delivery waits up
            // to an interval): the end's count stands.
            if (report.index < 0 || report.index >= items.size() ||
                items[report.index].id != report.itemId ||
                items[report.index].status != Status::transferring)
                continue;
            batch.setItemBytes(report.index, report.bytes);
            applied = true;
        }
        // One speed sample a delivery: the window shows no more.
        if (applied)
            batch.updateSpeed();
    };
}

TransferBatch &BatchRun::batch() const
{
    return m_job->batch();
}

bool BatchRun::goesOn() const
{
    // Each of the three conditions ends the run by itself. The state is shared with the job, so a
    // change made there shows at the next call.
    return *m_state == TransferJob::RunState::current && !m_token.isCancelled() &&
           !m_job->context().ownerGone;
}

qint64 BatchRun::latestNumber() const
{
    return m_job->context().runNumber;
}

std::optional<BatchRun::ConflictChoice> BatchRun::rememberedChoice() const
{
    return m_job->conflict().rememberedChoice();
}

QCoro::Task<std::optional<BatchRun::ConflictChoice>> BatchRun::askConflict(QString fileName,
                                                                           bool isFolder)
{
    ConflictQuestion &conflict = m_job->conflict();
    // With a choice for the whole batch there is nothing to publish and nothing to wait for.
    if (conflict.rememberedChoice())
        co_return conflict.rememberedChoice();
    if (!goesOn())
        co_return std::nullopt;
    const std::optional<ConflictQuestion::Answer> answer =
        co_await conflict.ask(std::move(fileName), isFolder, m_token);
    // The run can stop during the wait. Its answer is then dropped before remember(), so it cannot
    // decide conflicts for a later run of the same job.
    if (!answer || !goesOn())
        co_return std::nullopt;
    if (answer->applyToAll)
        conflict.remember(answer->choice);
    co_return answer->choice;
}

BatchRun::Step BatchRun::fail(const QUuid &itemId, qsizetype hint, const ClientError &error)
{
    switch (TransferFailure::kindOf(error)) {
    case TransferFailure::Kind::trust:
        stopForTrust(itemId, hint, error);
        return Step::end;
    case TransferFailure::Kind::connection:
        // The item fails first, with the error's own description, because failAfter() starts at
        // the position behind it. A negative result means that the run stopped or the item is
        // gone, so the rest stays untouched too.
        if (markFailed(itemId, hint, error.description()) < 0)
            return Step::end;
        return failAfter(itemId, hint);
    case TransferFailure::Kind::item:
        break;
    }
    return failItem(itemId, hint, error.description());
}

BatchRun::Step BatchRun::failItem(const QUuid &itemId, qsizetype hint, const QString &description,
                                  bool logged)
{
    return markFailed(itemId, hint, description, logged) < 0 ? Step::end : Step::next;
}

BatchRun::Step BatchRun::failAfter(const QUuid &itemId, qsizetype hint)
{
    if (!goesOn())
        return Step::end;
    TransferBatch &items = batch();
    // The position is looked up again by id. With the item at 2 in a list of five, the calls below
    // start at 3: failRest also turns a completed item 4 into a failed one,
    // failRestKeepingFinished leaves it completed.
    const int index = items.indexOfItem(itemId, hint);
    if (index < 0)
        return Step::end;
    switch (m_failures.reach) {
    case LostConnection::failRest:
        items.failRemaining(index + 1, false);
        break;
    case LostConnection::failRestKeepingFinished:
        items.failRemaining(index + 1, true);
        break;
    case LostConnection::failPending:
        // The files a retry was not asked to fetch keep their state; those
        // it had still to fetch stay failed, for the next retry.
        items.failPending(index + 1);
        break;
    }
    return Step::end;
}

int BatchRun::markFailed(const QUuid &itemId, qsizetype hint, const QString &description,
                         bool logged)
{
    // A run that is no longer current leaves the items to whoever took over.
    if (!goesOn())
        return -1;
    TransferBatch &items = batch();
    const int index = items.indexOfItem(itemId, hint);
    if (index < 0)
        return -1;
    // The item is marked even when logged is false; that flag silences only the log line.
    items.finishItem(index, Status::failed, description);
    if (logged) {
        logTransfer(LogLevel::error, m_failures.logMessage,
                    {{QStringLiteral("file"), items.items()[index].fileName},
                     {QStringLiteral("error"), description}});
    }
    return index;
}

void BatchRun::showKeptAfterCancel(const QUuid &itemId, qsizetype hint, qint64 bytes) const
{
    // goesOn() would not do here, as it is false after a cancel. The state must be exactly
    // cancelled: a superseded run fails this test and writes nothing.
    if (!isCancelled())
        return;
    TransferBatch &items = batch();
    const int index = items.indexOfItem(itemId, hint);
    // An item that ended in another way before the cancel keeps its own count.
    if (index < 0 || items.items()[index].status != Status::cancelled)
        return;
    items.setItemBytes(index, bytes);
}

void BatchRun::stopForTrust(const QUuid &itemId, qsizetype hint, const ClientError &error)
{
    if (!goesOn())
        return;
    const QString why = trustStopText(error);
    // The position is kept for the last step. If the item is gone it is -1: the run and the job
    // are still marked as stopped, but no further items are failed.
    const int index = markFailed(itemId, hint, why);
    m_stoppedForTrust = true;
    m_job->markStoppedForTrust();
    logTransfer(LogLevel::error, QStringLiteral("Batch stopped: the phone refused this computer"),
                {{QStringLiteral("error"), error.logText()}});
    // Only pending and transferring items change here, so later items that are already completed
    // or skipped keep their state.
    if (index >= 0)
        batch().finishUnfinished(index + 1, Status::failed, why);
}

bool BatchRun::endBeaconCompleted() const
{
    // A single failed or cancelled item makes this false, even when the run reached its end.
    return goesOn() && batch().allCompletedOrSkipped();
}

bool BatchRun::finish() const
{
    if (!goesOn())
        return false;
    m_job->finish();
    return true;
}

std::function<void(qint64)> BatchRun::progressCallback(int index, QUuid itemId) const
{
    // The callback holds the gate and not the run. One that outlives the run can still report
    // without harm: the delivery finds the run gone and does nothing.
    return [gate = m_progress, index, itemId](qint64 bytes) { gate->report(index, itemId, bytes); };
}

void BatchRun::logTransfer(LogLevel level, const QString &message, const LogContext &context) const
{
    m_transferLog(level, message, payloadOf(context));
}

void BatchRun::logFileOps(LogLevel level, const QString &message, const LogContext &context) const
{
    m_fileOpsLog(level, message, payloadOf(context));
}

LogFunction BatchRun::transferLogFunction() const
{
    return m_transferLog;
}

LogFunction BatchRun::fileOpsLogFunction() const
{
    return m_fileOpsLog;
}

std::chrono::milliseconds BatchRun::uploadBackoffStep() const
{
    return m_job->context().options.uploadBackoffStep;
}

QString BatchRun::uploadRecordsFolder() const
{
    return m_job->context().options.uploadRecordsFolder;
}
