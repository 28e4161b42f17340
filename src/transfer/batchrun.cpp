/*
 * Ties one run of a batch to the service that started it: the run reads the service's flags and
 * changes its items and state through the steps here. A run is current while the generation it was
 * given equals the service's, and the steps that write to the batch or the flags check that or the
 * cancel first, so a replaced run leaves the newer one alone. An error enters at fail(), which
 * marks the item and answers whether the runner goes on with the next item or ends. After a wait,
 * isAlive() must be checked first, since the flags and the items live in the service.
 */
#include "transfer/batchrun.h"

#include "transfer/directtransferservice.h"
#include "transfer/transferbatch.h"
#include "transfer/transferfailure.h"

#include <QCoreApplication>

namespace {

using Status = TransferItem::Status;

// Why a batch stopped at a refusal of trust, for its item and every item
// after it.
QString trustStopText(const ClientError &error)
{
    // A pin mismatch keeps its own description, because the text below would wrongly say that the
    // phone had dropped the pairing.
    if (error.isPinMismatch())
        return error.description();
    return QCoreApplication::translate("BatchRun",
                                       "The phone no longer trusts this computer. Pair with it "
                                       "again to continue.");
}

std::optional<LogContext> payloadOf(const LogContext &context)
{
    // An empty context is passed on as no payload at all, rather than as a payload without
    // entries.
    return context.isEmpty() ? std::nullopt : std::optional<LogContext>(context);
}

} // namespace

// The batch is held by reference and belongs to the service, so it may be touched only while the
// service lives. The log functions are copied, which lets them work afterwards. The gate gets a
// weak pointer and the generation instead of this run, so a late delivery needs neither object to
// exist.
BatchRun::BatchRun(DirectTransferService &service, ClientPtr client, qint64 generation,
                   CancellationToken token)
    : m_service(&service)
    , m_batch(service.m_batch)
    , m_client(std::move(client))
    , m_generation(generation)
    , m_token(std::move(token))
    , m_transferLog(service.transferLogFunction())
    , m_fileOpsLog(service.fileOpsLogFunction())
    , m_progress(ProgressGate::create(progressDelivery(&service, generation),
                                      service.m_options.progressInterval))
{
}

ProgressGate::Deliver BatchRun::progressDelivery(QPointer<DirectTransferService> owner,
                                                 qint64 generation)
{
    // A delivery is dropped as a whole when its run was replaced: reports gathered under
    // generation 4 change nothing once the service stands at 5.
    return [owner, generation](const QList<ProgressGate::Report> &reports) {
        if (!owner || owner->m_generation != generation)
            return;
        TransferBatch &batch = owner->m_batch;
        bool applied = false;
        for (const ProgressGate::Report &report : reports) {
            const QList<TransferItem> &items = batch.items();
            // A report can arrive after its item ended (a delivery waits up
            // to a frame): the end's count stands.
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

qint64 BatchRun::currentGeneration() const
{
    return m_service->m_generation;
}

bool BatchRun::isCurrent() const
{
    return m_service->m_generation == m_generation;
}

bool BatchRun::isCancelled() const
{
    return m_service->m_isCancelled;
}

bool BatchRun::shouldStop() const
{
    // The first two checks read the service, so this may be called only while it is alive; the
    // token is the run's own.
    return isCancelled() || !isCurrent() || m_token.isCancelled();
}

std::optional<BatchRun::ConflictChoice> BatchRun::rememberedChoice() const
{
    return m_service->m_conflict.rememberedChoice();
}

QCoro::Task<std::optional<BatchRun::ConflictChoice>> BatchRun::askConflict(QString fileName,
                                                                           bool isFolder)
{
    ConflictQuestion &conflict = m_service->m_conflict;
    if (conflict.rememberedChoice())
        co_return conflict.rememberedChoice();
    // Asking closes any other pending question, so a run that was replaced must not get as far as
    // ask(): it could close the question of the newer batch.
    if (!isCurrent() || m_token.isCancelled())
        co_return std::nullopt;
    const std::optional<ConflictQuestion::Answer> answer =
        co_await conflict.ask(std::move(fileName), m_generation, isFolder, m_token);
    // isAlive() has to come first, because the checks after it go through the service, which may
    // have been destroyed during the wait.
    if (!isAlive() || !answer || !isCurrent() || isCancelled() || m_token.isCancelled())
        co_return std::nullopt;
    // Remembered only after the checks above, so an answer to a replaced run never decides the
    // conflicts of the next batch.
    if (answer->applyToAll)
        m_service->m_conflict.remember(answer->choice);
    co_return answer->choice;
}

BatchRun::Step BatchRun::fail(const QUuid &itemId, qsizetype hint, const ClientError &error)
{
    switch (TransferFailure::kindOf(error)) {
    case TransferFailure::Kind::trust:
        stopForTrust(itemId, hint, error);
        return Step::end;
    case TransferFailure::Kind::connection:
        // A negative position means the run was replaced or the item is gone; the items after it
        // are then left as they are.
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
    if (!isCurrent())
        return Step::end;
    // The position is looked up again from the id. The item itself is already marked, so the calls
    // below begin one further: with the failed item at 2, they start at 3.
    const int index = m_batch.indexOfItem(itemId, hint);
    if (index < 0)
        return Step::end;
    switch (m_failures.reach) {
    case LostConnection::failRest:
        m_batch.failRemaining(index + 1, false);
        break;
    case LostConnection::failRestKeepingFinished:
        m_batch.failRemaining(index + 1, true);
        break;
    case LostConnection::failPending:
        // The files a retry was not asked to fetch keep their state; those
        // it had still to fetch stay failed, for the next retry.
        m_batch.failPending(index + 1);
        break;
    }
    return Step::end;
}

int BatchRun::markFailed(const QUuid &itemId, qsizetype hint, const QString &description,
                         bool logged)
{
    // A run that is no longer current leaves the items to whoever replaced it.
    if (!isCurrent())
        return -1;
    const int index = m_batch.indexOfItem(itemId, hint);
    if (index < 0)
        return -1;
    m_batch.finishItem(index, Status::failed, description);
    // The item is marked whether or not a line is written; `logged` only silences the line.
    if (logged) {
        logTransfer(LogLevel::error, m_failures.logMessage,
                    {{QStringLiteral("file"), m_batch.items()[index].fileName},
                     {QStringLiteral("error"), description}});
    }
    return index;
}

void BatchRun::showKeptAfterCancel(const QUuid &itemId, qsizetype hint, qint64 bytes) const
{
    // A start or a retry clears the cancel; the items are then the new run's.
    if (!isCancelled())
        return;
    const int index = m_batch.indexOfItem(itemId, hint);
    // Only an item the cancel marked takes the kept count; one that ended in another state keeps
    // the count it ended with.
    if (index < 0 || m_batch.items()[index].status != Status::cancelled)
        return;
    m_batch.setItemBytes(index, bytes);
}

void BatchRun::stopForTrust(const QUuid &itemId, qsizetype hint, const ClientError &error)
{
    if (!isCurrent())
        return;
    const QString why = trustStopText(error);
    const int index = markFailed(itemId, hint, why);
    // Set on the run and on the service: the runner asks its run, while the service's flag is
    // still there after the run has gone. Both are set even when the item is no longer found.
    m_stoppedForTrust = true;
    m_service->m_stoppedForTrust = true;
    logTransfer(LogLevel::error, QStringLiteral("Batch stopped: the phone refused this computer"),
                {{QStringLiteral("error"), error.logText()}});
    if (index >= 0)
        m_batch.finishUnfinished(index + 1, Status::failed, why);
}

bool BatchRun::endBeaconCompleted() const
{
    return !isCancelled() && m_batch.allCompletedOrSkipped();
}

bool BatchRun::finishIfCurrent() const
{
    // A replaced run must not clear the flag here, or the service would look idle while the newer
    // run is still sending.
    if (!isCurrent())
        return false;
    m_batch.stopSpeed();
    m_service->setTransferring(false);
    return true;
}

std::function<void(qint64)> BatchRun::progressCallback(int index, QUuid itemId) const
{
    // Captures the shared gate and not the run, so a callback that is still held after the run
    // ended has a valid gate to report to.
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
    return m_service->m_options.uploadBackoffStep;
}

QString BatchRun::uploadRecordsFolder() const
{
    return m_service->m_options.uploadRecordsFolder;
}
