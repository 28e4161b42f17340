#pragma once

#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"
#include "transfer/batch/batchrun.h"
#include "transfer/upload/uploadlookahead.h"
#include "transfer/upload/uploadrecordkeeper.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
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
// Strategy: one runner per run, living in the run's coroutine; it works on
// its TransferJob only through its BatchRun, and asks the run after every
// wait whether to go on. While one file is sent, the run already asks the
// phone about the next one (check-files is a question, so nothing changes on
// the phone); everything that changes something (the admission, the upload,
// a removal) stays strictly in order.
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
    static QCoro::Task<> runBatch(std::shared_ptr<BatchRun> run, QList<QByteArray> localPaths,
                                  QString remoteDestDir);

private:
    using Step = BatchRun::Step;
    using CheckResult = UploadLookahead::CheckResult;

    UploadRunner(std::shared_ptr<BatchRun> run, QList<QByteArray> localPaths,
                 QString remoteDestDir);

    struct Upload;

    // One item, in named steps: begin (marked, refused or announced), its
    // folder made, what is in the way on the phone read and settled (a
    // ".part" of its own continued, or the user asked), the phone's
    // admission, the send, and the end. Only the waits of every item stay
    // here; the steps between them and the rare waits are functions of their
    // own.
    QCoro::Task<Step> uploadItem(qsizetype position, qsizetype count);
    // Marks the item in progress and reads what it needs; the reason when
    // the item cannot go, else it is announced in the log.
    std::optional<QString> begin(Upload &upload, qsizetype position, qsizetype count);
    // Finds the item again after a wait; false when it is gone.
    bool findAgain(Upload &upload) const;
    bool needsFolder(const QString &phoneFolder) const;
    QCoro::Task<> makeFolder(QString phoneFolder);
    // Asks the phone about the item's name and its ".part".
    QCoro::Task<CheckResult> checkWhatIsThere(const Upload &upload) const;
    // Reads that answer into `upload`; an end when the phone refused this
    // computer.
    std::optional<Step> readWhatIsThere(Upload &upload, const CheckResult &check);
    // Continues the ".part" on the phone when it is this file's own start.
    void continueOwnPart(Upload &upload);
    // A file or a strange ".part" in the way: the user's answer is carried
    // out. Nothing when the upload goes on, else how the item ended.
    QCoro::Task<std::optional<Step>> settleWhatIsInTheWay(Upload &upload);
    QCoro::Task<std::optional<Step>> replaceOnPhone(Upload &upload);
    QCoro::Task<std::optional<Step>> keepBoth(Upload &upload);
    // The record of the upload, started before its admission unless the
    // file is small enough to be recorded only when it fails.
    QFuture<std::optional<QString>> recordBeforeSending(Upload &upload) const;
    static QList<TransferClient::UploadFileDescription> describe(const Upload &upload,
                                                                 const QString &fileId);
    // The record after the admission: a file the phone did not take has
    // none, whether the run goes on or not.
    void recordAdmission(const Upload &upload, bool admitted,
                         const std::optional<QString> &unwritten);
    // The phone's answer to the admission: nothing when the file may go.
    std::optional<Step> readAdmission(
        Upload &upload,
        const TransferClient::Result<TransferClient::PrepareUploadResponse> &admission,
        const std::optional<QString> &uploadToken);
    // The record after a whole send.
    void recordSent(const Upload &upload, bool sent);
    // A failed send shows only what the phone is known to keep.
    void showKeptOnPhone(const Upload &upload);
    // The item is complete, unless the run stopped meanwhile.
    Step complete(Upload &upload);
    // Asks ahead for the first item after `position` still to be sent, when
    // nothing this run sends can change the answer before its turn.
    void startLookahead(qsizetype position);
    void logUnwrittenRecord(const QString &fileName, const QString &reason);
    // An upload the phone did not answer in time: the item fails with that
    // reason, and the rest of the batch only when the phone does not answer
    // its heartbeat either.
    QCoro::Task<Step> failUnanswered(QUuid itemId, qsizetype hint, ClientError error);

    // The items, the client and the shared steps; its goesOn() is asked
    // after every wait.
    const std::shared_ptr<BatchRun> m_run;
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
