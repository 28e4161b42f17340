// The upload of one local file on the client's upload session: the
// request is an UploadRequest, its answer judged here.

#include "session/client/transferclient.h"

#include "session/client/uploadrequest.h"

#include <QPointer>

// Builds the request first and sends it second, so a bad URL, a refused header value or an
// unreadable file ends the call before anything reaches the network.
QCoro::Task<TransferClient::Result<void>>
TransferClient::uploadFileWithProgress(LocalTransferFile::Source source, QString sessionId,
                                       QString fileId, QString uploadToken,
                                       std::optional<QString> destinationDir, qint64 resumeFrom,
                                       UploadProgress onProgress, CancellationToken token)
{
    const QUrl url = urlFor(QStringLiteral("/api/v2/upload"));
    if (!url.isValid())
        co_return TransferError::invalidURL();

    Result<UploadRequest> made =
        UploadRequest::make(url, source,
                            {std::move(sessionId), std::move(fileId), std::move(uploadToken),
                             std::move(destinationDir)},
                            resumeFrom, std::move(onProgress));
    if (!made.ok())
        co_return made.error();
    // Kept in the coroutine's frame until the answer is in: it holds the file open, and a large
    // body is read from that file while the request is being sent.
    UploadRequest upload = std::move(made).value();

    // Copied out of the options so that the cancellation callback does not reach through the
    // client, which may be gone by the time it runs.
    const LogFunction networkLog = m_options.networkLog;
    const CancellationRegistration onCancel = token.onCancelled([networkLog] {
        networkLog(LogLevel::debug,
                   QStringLiteral("Cancelling the upload request: its caller was cancelled"),
                   std::nullopt);
    });

    QPointer<TransferClient> self(this);
    const HttpResult result = co_await uploadSession().send(upload.takeRequest(), token);
    // Comes before the checks below, so on each way out the progress reports are silenced before
    // the caller sees the result.
    upload.end();
    if (!self)
        co_return ClientRequests::clientGone();
    if (!result.ok())
        co_return m_requests.failedTransport(result.error());
    const int status = result.response().status;
    // An upload counts as done with status 200 and no other, not even another 2xx.
    if (status != 200)
        co_return m_requests.failedStatus(status);
    co_return Result<void>();
}
