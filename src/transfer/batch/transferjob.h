#pragma once

#include "foundation/applogger.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"
#include "transfer/batch/conflictquestion.h"
#include "transfer/batch/progressgate.h"
#include "transfer/batch/transferbatch.h"
#include "transfer/batch/transferitem.h"
#include "transfer/batch/uploadleftout.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class BatchRun;
class Clock;

// One batch of files on its way in one direction, from its start to its
// outcome: a job that its service starts, cancels and retries. The job owns its items with their counters and
// speed (TransferBatch), its conflict question with the choice the user gave
// for all of it, what it was started with (what a retry of its failed items
// needs), the client its latest run works on, that run's task, and its
// outcome.
//
// Strategy: a run (BatchRun) is one pass of a runner over the items (the
// batch itself, or a retry of its failed items), and only the latest run of
// a job may change it. A run is current from its start until the job is
// cancelled, runs again, or its service moves on; from then on it changes
// nothing the window sees, and its runner, which asks BatchRun::goesOn()
// after every wait, winds down. A run holds its job, so a job lives while
// its service keeps it or a run of it still winds down; nothing points back
// at the service, which cancels its current job when it goes. Main thread
// only.
class TransferJob final : public QObject, public std::enable_shared_from_this<TransferJob>
{
    Q_OBJECT

public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    enum class Direction { toComputer, toPhone };
    Q_ENUM(Direction)

    // What became of the job so far: nothing before its first run.
    enum class Outcome { idle, running, finished, cancelled };
    // Where a run stands: it goes on; the user's cancel stopped it (it
    // still shows what its file keeps); or a newer run or job took over.
    // The job moves its latest run on; the run only reads it.
    enum class RunState { current, cancelled, superseded };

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

    // What the jobs of one service share with it.
    struct Context
    {
        explicit Context(Options given);

        const Options options; // with the defaults filled in
        // The service counts its starts, retries and cancels, and the log
        // lines name each run by that count ("gen"); nothing is decided by it.
        qint64 runNumber = 0;
        // The service is gone: its jobs' runs wind down without a word.
        bool ownerGone = false;
    };

    // What the job was started with, and a retry runs with again: a
    // download's destination folder (as the disk names it), or an upload's
    // local files (one per item) and the phone folder they go to.
    struct Source
    {
        QByteArray destination;
        QList<QByteArray> localPaths;
        QString remoteDestDir;
    };

    // The body of a run: it gets the run and returns the run's task.
    using Body = std::function<QCoro::Task<>(std::shared_ptr<BatchRun>)>;

    // A job with `items` still to go; nothing runs before run().
    static std::shared_ptr<TransferJob> create(std::shared_ptr<Context> context,
                                               Direction direction = Direction::toComputer,
                                               QList<TransferItem> items = {}, Source source = {},
                                               UploadLeftOut leftOut = {});
    ~TransferJob() override;

    // The items, their counters and speed. Its runs write them.
    const TransferBatch &batch() const { return m_batch; }
    TransferBatch &batch() { return m_batch; }
    // The question a run of the job puts to the user, if any.
    const ConflictQuestion &conflict() const { return m_conflict; }
    ConflictQuestion &conflict() { return m_conflict; }
    Direction direction() const { return m_direction; }
    const Source &source() const { return m_source; }
    // The client of the latest run; none before the first.
    const ClientPtr &client() const { return m_client; }
    const Context &context() const { return *m_context; }
    std::shared_ptr<const Context> sharedContext() const { return m_context; }
    Outcome outcome() const { return m_outcome; }
    bool isCancelled() const { return m_outcome == Outcome::cancelled; }
    // A run stopped because the phone refused this computer: no retry.
    bool stoppedForTrust() const { return m_stoppedForTrust; }

    // Starts a run on `client`, superseding the one before. The body runs
    // up to its first wait before this returns.
    void run(ClientPtr client, Body body);
    // The failed items go again: they become pending (see
    // TransferBatch::makeFailedPending()).
    void makeFailedPending();
    // A run starts over: from the first item or where the last one stood,
    // with a fresh speed.
    void restart(bool fromFirstItem);
    // The user cancelled the job: its run stops (it still shows what the
    // file on its way keeps), the question closes, the phone is told the
    // session ended, and every file still to come is marked cancelled.
    void cancel();
    // The service moved on to another job, or starts one: the latest run
    // stops and its question closes. A start that is still being prepared
    // leaves a cancelled run as it is (`keepingCancel`) until the new job
    // takes over.
    void supersede(bool keepingCancel = false);
    // The service is gone: the run stops without a word.
    void abandon();
    // An empty list, with no question; the run, if any, goes on.
    void clear();
    // The choice the user gave for all files is forgotten.
    void forgetChoice();
    // The user's answer to the pending question, if any.
    void answer(ConflictQuestion::Answer answer);
    // The phone went away while the run waits for the user's answer: the
    // question closes, and the file it was about and every file still to
    // come fail as "Connection lost". False without a pending question.
    bool failForLostPhone();

    // Called by the run that stopped for trust.
    void markStoppedForTrust() { m_stoppedForTrust = true; }
    // Called by the latest run at its end, while it is current: the speed
    // stops, the job is finished and says so.
    void finish();

Q_SIGNALS:
    // The latest run ended while it was current (a cancel ends none).
    void finished();

private:
    TransferJob(std::shared_ptr<Context> context, Direction direction, QList<TransferItem> items,
                Source source, UploadLeftOut leftOut);

    const std::shared_ptr<Context> m_context;
    const Direction m_direction;
    const Source m_source;
    TransferBatch m_batch;
    ConflictQuestion m_conflict;
    ClientPtr m_client;
    Outcome m_outcome = Outcome::idle;
    bool m_stoppedForTrust = false;
    // Where the latest run stands, shared with it.
    std::shared_ptr<RunState> m_runState;
    TaskHandle m_task;
};
