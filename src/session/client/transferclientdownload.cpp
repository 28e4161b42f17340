// The downloads of phone files, each one a RangeDownload run on this
// client's request session.

#include "session/client/transferclient.h"

#include "platform/files/localtransferfile.h"
#include "session/client/rangedownload.h"

// Opens the destination itself before fetching, unlike downloadInto(), whose caller hands over an
// open part. It tells fetchInto() nothing about the part's length (nullopt) and passes -1 as the
// expected size, as neither is known here.
QCoro::Task<TransferClient::Result<void>>
TransferClient::downloadFile(QString remotePath, QByteArray nativeDestination,
                             QByteArray nativeLocalPath, qint64 resumeFrom, bool allowRetry,
                             DownloadProgress progress, CancellationToken token)
{
    // Tried before the file is opened, so a path that forms no URL ends the call without touching
    // the destination. fetchInto() builds the same URL again for the request.
    if (!urlFor(QStringLiteral("/api/v2/download/") + RequestEncoding::encodePhonePath(remotePath))
             .isValid())
        co_return TransferError::invalidURL();
    // A failed open ends the call here, with the file error as the result and no request sent.
    Result<LocalTransferFile> opened =
        LocalTransferFile::openForWriting(nativeDestination, nativeLocalPath);
    if (!opened.ok())
        co_return opened.error();
    LocalTransferFile part = std::move(opened).value();
    co_return co_await fetchInto(std::move(remotePath), std::move(part), resumeFrom, std::nullopt,
                                 -1, allowRetry, std::move(progress), std::move(token));
}

// resumeFrom goes to fetchInto() twice, as the offset to resume at and as the length of the part:
// with 4096, the part is declared to hold 4096 bytes and the download resumes at 4096. This is a
// plain function returning fetchInto()'s task, so everything is moved into that coroutine's own
// parameters.
QCoro::Task<TransferClient::Result<void>>
TransferClient::downloadInto(QString remotePath, LocalTransferFile part, qint64 resumeFrom,
                             qint64 expectedSize, bool allowRetry, DownloadProgress progress,
                             CancellationToken token)
{
    return fetchInto(std::move(remotePath), std::move(part), resumeFrom, resumeFrom, expectedSize,
                     allowRetry, std::move(progress), std::move(token));
}

QCoro::Task<TransferClient::Result<void>>
TransferClient::fetchInto(QString remotePath, LocalTransferFile part, qint64 resumeFrom,
                          std::optional<qint64> partLength, qint64 expectedSize, bool allowRetry,
                          DownloadProgress progress, CancellationToken token)
{
    const QUrl url = urlFor(QStringLiteral("/api/v2/download/") +
                            RequestEncoding::encodePhonePath(remotePath));
    if (!url.isValid())
        co_return TransferError::invalidURL();

    // The download calls these only while this client lives.
    RangeDownload::Channel channel{
        .owner = this,
        .session = [this]() -> HttpSession & { return session(); },
        .log = [this](LogLevel level, const QString &message,
                      const LogContext &context) { log(level, message, context); },
        .rebuiltForRetry = [this](const ClientError &error, bool retry, const QString &message,
                                  const LogContext &context) {
            return m_requests.rebuiltForRetry(error, retry, message, context);
        },
        .statusError = &ClientRequests::statusError,
        .noticeStatusError =
            [this](const ClientError &error) { m_requests.noticeStatusError(error); },
        .noticeTransportError =
            [this](const UrlError &error) { m_requests.noticeTransportError(error); },
        .clientGone = ClientRequests::clientGone(),
    };

    // The download lives in this coroutine's frame. Awaiting run() here, rather than returning its
    // task, keeps the object and the part it took over alive until the transfer ends.
    RangeDownload download(std::move(channel), url, std::move(remotePath), std::move(part),
                           m_options.downloadChunkSize, expectedSize, std::move(progress));
    co_return co_await download.run(resumeFrom, partLength, allowRetry, std::move(token));
}
