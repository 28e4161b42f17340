#include "transfer/batch/transferjob.h"

#include "platform/async/clock.h"
#include "session/client/batchbeacons.h"
#include "transfer/batch/batchrun.h"

#include <utility>

namespace {

using Status = TransferItem::Status;

// The end beacon of a cancelled job. Holds the client itself: nothing waits
// for this task, and the job may be gone before the phone answers.
QCoro::Task<> sendCancelBeacon(std::shared_ptr<TransferClient> client,
                               TransferJob::Direction direction)
{
    switch (direction) {
    case TransferJob::Direction::toPhone:
        co_await BatchBeacons::endUploadSession(*client, false);
        break;
    case TransferJob::Direction::toComputer:
        co_await BatchBeacons::endDownloadSession(*client, false);
        break;
    }
}

TransferJob::Options withDefaults(TransferJob::Options options)
{
    if (!options.transferLog)
        options.transferLog = logFunction(AppLogger::transfer());
    if (!options.fileOpsLog)
        options.fileOpsLog = logFunction(AppLogger::fileOps());
    if (!options.clock)
        options.clock = &Clock::monotonic();
    return options;
}

} // namespace

TransferJob::Context::Context(Options given)
    : options(withDefaults(std::move(given)))
{
}

std::shared_ptr<TransferJob> TransferJob::create(std::shared_ptr<Context> context,
                                                 Direction direction, QList<TransferItem> items,
                                                 Source source, UploadLeftOut leftOut)
{
    return std::shared_ptr<TransferJob>(new TransferJob(std::move(context), direction,
                                                        std::move(items), std::move(source),
                                                        leftOut));
}

TransferJob::TransferJob(std::shared_ptr<Context> context, Direction direction,
                         QList<TransferItem> items, Source source, UploadLeftOut leftOut)
    : m_context(std::move(context))
    , m_direction(direction)
    , m_source(std::move(source))
    , m_batch(*m_context->options.clock)
{
    m_batch.setItems(std::move(items), leftOut);
}

// Dropping the task handle requests the stop of a run still under way, and
// dropping the question wakes its waiter with no answer; a run holds its job,
// so this happens once no run is left.
TransferJob::~TransferJob() = default;

void TransferJob::run(ClientPtr client, Body body)
{
    supersede();
    m_client = client;
    m_outcome = Outcome::running;
    m_runState = std::make_shared<RunState>(RunState::current);
    m_task = TaskHandle::start([this, &client, &body](CancellationToken token) {
        return body(BatchRun::create(shared_from_this(), m_runState, std::move(client),
                                     std::move(token)));
    });
}

void TransferJob::makeFailedPending()
{
    m_batch.makeFailedPending();
}

void TransferJob::restart(bool fromFirstItem)
{
    if (fromFirstItem)
        m_batch.setCurrentIndex(0);
    m_batch.restartSpeed();
}

void TransferJob::cancel()
{
    m_outcome = Outcome::cancelled;
    if (m_runState && *m_runState == RunState::current)
        *m_runState = RunState::cancelled;
    // Only requests the stop: the run wakes later from the event loop and
    // finds it no longer goes on.
    m_task.cancel();
    // A late answer must not act for a run that no longer goes on.
    m_conflict.close();
    if (m_client) {
        m_client->rebuildSessions();
        // Runs on its own; dropping the task object does not stop it.
        QCoro::Task<> beacon = sendCancelBeacon(m_client, m_direction);
    }
    m_batch.markStopped(0, Status::cancelled);
}

void TransferJob::supersede(bool keepingCancel)
{
    if (m_runState && (*m_runState == RunState::current ||
                       (*m_runState == RunState::cancelled && !keepingCancel)))
        *m_runState = RunState::superseded;
    // A question belongs to the run that asked it and ends with it.
    m_conflict.close();
    m_task.cancel();
}

void TransferJob::abandon()
{
    m_task.cancel();
    m_conflict.close();
}

void TransferJob::clear()
{
    m_conflict.close();
    m_batch.clear();
}

void TransferJob::forgetChoice()
{
    m_conflict.forgetChoice();
}

void TransferJob::answer(ConflictQuestion::Answer answer)
{
    m_conflict.answer(answer);
}

bool TransferJob::failForLostPhone()
{
    if (!m_conflict.isPending())
        return false;
    // Marked before the run wakes: it finds no answer and ends, and its end
    // reports these files as failed, not as waiting.
    m_batch.failUnfinishedForLostPhone();
    m_conflict.close();
    return true;
}

void TransferJob::finish()
{
    m_batch.stopSpeed();
    m_outcome = Outcome::finished;
    Q_EMIT finished();
}
