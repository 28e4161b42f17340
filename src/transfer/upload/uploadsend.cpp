/*
 * Sends one admitted file through the run's client and repeats the identical request while the
 * phone answers 409. Client, token, progress callback and source are set up once before the loop,
 * so each attempt uses the same session, file token and resume offset.
 */
#include "transfer/upload/uploadsend.h"

#include "platform/async/sleep.h"
#include "transfer/batch/batchrun.h"

#include <QTimer> // sleep.h moves a unique_ptr<QTimer> inline

namespace {

// Allows six sends in all: attempts 0 to 4 wait after a 409, and a 409 at attempt 5 goes back to
// the caller.
constexpr int maxConflictAnswers = 5; // 409 answers met with a wait

} // namespace

// Taken by value, `upload` lives in the coroutine's frame across every wait.
QCoro::Task<TransferClient::Result<void>> UploadSend::withBackoff(const BatchRun &run,
                                                                  Admitted upload, int index)
{
    const BatchRun::ClientPtr client = run.client();
    const CancellationToken token = run.token();
    const UrlError stopped(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);
    // Named, never a temporary inside the co_await: g++ 12 may destroy such
    // a temporary twice.
    const TransferClient::UploadProgress onProgress =
        [progress = run.progressCallback(index, upload.itemId)](qint64 sent, qint64) {
            progress(sent);
        };
    const std::optional<QString> destinationDir = upload.phoneFolder;
    const LocalTransferFile::Source source(upload.localPath, upload.walkedComponents);
    for (int attempt = 0;; ++attempt) {
        TransferClient::Result<void> result = co_await client->uploadFileWithProgress(
            source, upload.sessionId, upload.fileId, upload.token, destinationDir,
            upload.resumeOffset, onProgress, token);
        // A stopped run still returns what this send gave, success included.
        if (!run.goesOn() || result.ok() || !result.error().isHttpStatus(409) ||
            attempt == maxConflictAnswers)
            co_return result;
        run.logTransfer(LogLevel::warn, QStringLiteral("Upload 409 conflict — backing off"),
                        {{QStringLiteral("attempt"), qint64(attempt + 1)},
                         {QStringLiteral("file"), upload.fileName}});
        // Waits of 1, 2, 3, 4 and 5 steps, 15 at most.
        if (!co_await sleepFor(run.uploadBackoffStep() * (attempt + 1), token))
            co_return stopped;
        if (!run.goesOn())
            co_return stopped;
    }
}
