#pragma once

#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/batch/batchrun.h"
#include "transfer/download/localplacement.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>

class TransferBatch;

// The download of one batch, or of the retry of its failed items: phone
// files into a local folder, one after the other, through partial files
// that a later attempt continues (LocalPlacement puts them in place).
//
// Strategy: one runner per run, living in the run's coroutine; it works on
// its TransferJob only through its BatchRun, and asks the run after every
// wait whether to go on. The batch and the retry share the routine that
// fetches one item, so both refuse the same targets and continue the same
// partial files. The retry takes pending items only, asks no question, logs
// only failures and ends at the first connection error, leaving the items it
// was not asked to fetch as they are. After every wait a run finds its item
// again by id, never by a position kept across the wait.
class DownloadRunner final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // The download batch: every item not completed or skipped, asking the
    // user about anything in the way.
    static QCoro::Task<> runBatch(std::shared_ptr<BatchRun> run, QByteArray destination);
    // The retry: the pending items only.
    static QCoro::Task<> runRetry(std::shared_ptr<BatchRun> run, QByteArray destination);

private:
    using Step = BatchRun::Step;

    DownloadRunner(std::shared_ptr<BatchRun> run, QByteArray destination, bool isRetry);

    QCoro::Task<Step> downloadItem(qsizetype position, qsizetype count);
    // After the user's cancel: the item shows what its partial file
    // `partName` (the file `partEntry`, if it is still there) keeps.
    void showKeptAfterCancel(const QUuid &itemId, qsizetype hint, const QByteArray &partName,
                             const LocalFolder::Entry &partEntry);
    // The batch stops before the item at `position`.
    void logStop(qsizetype position, qsizetype count) const;
    // The end beacon, unless the phone refused this computer.
    QCoro::Task<> end();

    // The items, the client and the shared steps; its goesOn() is asked
    // after every wait.
    const std::shared_ptr<BatchRun> m_run;
    TransferBatch &m_batch;
    ClientPtr m_client;
    const CancellationToken m_token;
    const bool m_isRetry;
    // The phone as partial files name it (TransferFailure::phoneIdentity).
    const QString m_phone;
    LocalPlacement m_placement;
};
