#pragma once

#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/batchrun.h"
#include "transfer/localplacement.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>

class TransferBatch;

// The download of one batch, or of the retry of its failed items: phone
// files into a local folder, one after the other, through partial files
// that a later attempt continues (LocalPlacement puts them in place).
//
// Strategy: one runner per run, living in the run's coroutine; the engine
// (DirectTransferService) starts it and owns the items, the conflict
// question and the generation it checks after every wait; the run reaches
// them only through its BatchRun. The batch and the
// retry share the routine that fetches one item, so both refuse the same
// targets and continue the same partial files. The retry takes pending items
// only, asks no question, logs only failures and ends at the first
// connection error, leaving the items it was not asked to fetch as they are.
// After every wait a run re-checks that its engine is alive and its
// generation current, and finds its item again by id, never by a position
// kept across the wait.
class DownloadRunner final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // The download batch: every item not completed or skipped, asking the
    // user about anything in the way.
    static QCoro::Task<> runBatch(BatchRun run, QByteArray destination);
    // The retry: the pending items only.
    static QCoro::Task<> runRetry(BatchRun run, QByteArray destination);

private:
    enum class Step { next, end };

    DownloadRunner(BatchRun run, QByteArray destination, bool isRetry);

    QCoro::Task<Step> downloadItem(qsizetype position, qsizetype count);
    // A refused or failed item: marks it while the run is current; after a
    // connection error the batch fails the rest, and after a refusal of
    // trust every run stops.
    Step fail(const QUuid &itemId, qsizetype hint, const ClientError &error);
    Step fail(const QUuid &itemId, qsizetype hint, const QString &description,
              bool connectionError = false);
    QString failedMessage() const;
    // After a user's cancel: the item shows what its partial file `partName`
    // (the file `partEntry`, if it is still there) keeps.
    void showKeptAfterCancel(const QUuid &itemId, qsizetype hint, const QByteArray &partName,
                             const LocalFolder::Entry &partEntry);
    // The batch stops before the item at `position`.
    void stop(qsizetype position, qsizetype count);
    // The end beacon, unless the phone refused this computer.
    QCoro::Task<> end();

    // The items, the client, the generation and the shared steps; its
    // isAlive() is checked after every wait.
    BatchRun m_run;
    TransferBatch &m_batch;
    ClientPtr m_client;
    const CancellationToken m_token;
    const bool m_isRetry;
    // The phone as partial files name it (TransferFailure::phoneIdentity).
    const QString m_phone;
    bool m_stoppedForTrust = false;
    LocalPlacement m_placement;
};
