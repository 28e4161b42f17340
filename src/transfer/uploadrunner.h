#pragma once

#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/batchrun.h"
#include "transfer/uploadlookahead.h"
#include "transfer/uploadrecordkeeper.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class TransferBatch;

// The upload of one batch (or of the retry of its failed items): local files
// into a phone folder, one after the other, as UploadPlanner listed them.
//
// Strategy: one runner per run, living in the run's coroutine; the engine
// (DirectTransferService) starts it and owns the items, the conflict
// question and the generation it checks after every wait; the run reaches
// them only through its BatchRun. While one file is
// sent, the run already asks the phone about the next one (check-files is a
// question, so nothing changes on the phone); everything that changes
// something (the admission, the upload, a removal) stays strictly in order.
// A 409 answer is met with a growing wait and the same upload again. The
// phone owns its ".part" files: the run asks for their size and continues
// one only when its record (UploadPartRecords) shows that this computer
// began it from the same file; any other ".part" in the way is put to the
// user like an existing file. The record of an upload is on disk before its
// bytes go, except for a small file sent whole in one request: that one is
// recorded only when its upload fails, so a run of small files leaves the
// record thread all but idle.
class UploadRunner final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // `localPaths` holds one file per item, in item order.
    static QCoro::Task<> runBatch(BatchRun run, QList<QByteArray> localPaths,
                                  QString remoteDestDir);

private:
    enum class Step { next, end };
    using CheckResult = UploadLookahead::CheckResult;

    UploadRunner(BatchRun run, QList<QByteArray> localPaths, QString remoteDestDir);

    QCoro::Task<Step> uploadItem(qsizetype position, qsizetype count);
    // Asks ahead for the first item after `position` still to be sent, when
    // nothing this run sends can change the answer before its turn.
    void startLookahead(qsizetype position);
    // A refused or failed item: marks it while the run is current; after a
    // connection error the rest fails, and after a refusal of trust the run
    // stops.
    Step failUpload(const QUuid &itemId, qsizetype hint, const ClientError &error);
    void logUnwrittenRecord(const QString &fileName, const QString &reason);
    Step failUpload(const QUuid &itemId, qsizetype hint, const QString &description,
                    bool connectionError);
    // An upload the phone did not answer in time: the item fails with that
    // reason, and the rest of the batch only when the phone does not answer
    // its heartbeat either.
    QCoro::Task<Step> failUnanswered(QUuid itemId, qsizetype hint, ClientError error);

    // The items, the client, the generation and the shared steps; its
    // isAlive() is checked after every wait.
    BatchRun m_run;
    TransferBatch &m_batch;
    const ClientPtr m_client;
    const CancellationToken m_token;
    const QList<QByteArray> m_localPaths; // one per item
    const QString m_remoteDestDir;
    QSet<QString> m_createdFolders;
    // Every phone path this run has sent a file to, or is sending one to.
    QSet<QString> m_sentPaths;
    // The records of the uploads this computer started, for this phone.
    const UploadRecordKeeper m_records;
    // The question about the next item, asked while one is sent.
    UploadLookahead m_lookahead;
};
