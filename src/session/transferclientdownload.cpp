// The chunked download of one phone file into a local ".part" file.
//
// Each chunk is one Range request whose body the HTTP layer writes straight
// into the file at the chunk's offset on its network thread: no body passes
// through memory here or through the main thread. A chunk counts only once
// its answer has been checked (its Content-Range starts at the offset asked
// for and names exactly the bytes that came); a chunk that fails in any way
// is cut off again, so the file only ever holds bytes that were checked and
// a later call can resume from its length.

#include "session/transferclient.h"

#include "platform/localtransferfile.h"
#include "wire/contentrange.h"

#include <QElapsedTimer>
#include <QPointer>

namespace {

// The part after the last "/", for log lines.
QString logName(const QString &remotePath)
{
    return remotePath.mid(remotePath.lastIndexOf(u'/') + 1);
}

UrlError cancelled()
{
    return UrlError(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);
}

UrlError badAnswer(const QString &detail)
{
    return UrlError(UrlErrorCode::badServerResponse, UrlErrorReason::transport, detail);
}

QByteArray rangeHeader(qint64 offset, qint64 chunkSize)
{
    return "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + chunkSize - 1);
}

} // namespace

QCoro::Task<TransferClient::Result<void>>
TransferClient::downloadFile(QString remotePath, QByteArray nativeDestination,
                             QByteArray nativeLocalPath, qint64 resumeFrom, bool allowRetry,
                             DownloadProgress progress, CancellationToken token)
{
    if (!urlFor(QStringLiteral("/api/v2/download/") + RequestEncoding::encodePhonePath(remotePath))
             .isValid())
        co_return TransferError::invalidURL();
    Result<LocalTransferFile> opened =
        LocalTransferFile::openForWriting(nativeDestination, nativeLocalPath);
    if (!opened.ok())
        co_return opened.error();
    LocalTransferFile part = std::move(opened).value();
    co_return co_await downloadInto(std::move(remotePath), std::move(part), resumeFrom, -1,
                                    allowRetry, std::move(progress), std::move(token));
}

QCoro::Task<TransferClient::Result<void>>
TransferClient::downloadInto(QString remotePath, LocalTransferFile part, qint64 resumeFrom,
                             qint64 expectedSize, bool allowRetry, DownloadProgress progress,
                             CancellationToken token)
{
    const QUrl url = urlFor(QStringLiteral("/api/v2/download/") +
                            RequestEncoding::encodePhonePath(remotePath));
    if (!url.isValid())
        co_return TransferError::invalidURL();
    const QString file = logName(remotePath);
    const qint64 chunkSize = qMax<qint64>(1, m_options.downloadChunkSize);
    if (!part.isOpen())
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("the partial file is not open"));

    // The bytes kept are those the file really holds: bytes asked for past
    // its end would leave a gap of zeros, so a shorter file resumes from its
    // own length, and a longer one loses what lies past the offset.
    const qint64 length = part.size();
    if (length < 0)
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("cannot read the length of the partial file"));
    const qint64 start = resumeFrom <= 0 ? 0 : qMin(resumeFrom, length);
    if (length != start) {
        if (std::optional<FileError> error = part.truncate(start))
            co_return *error;
    }

    QElapsedTimer timer;
    timer.start();
    log(LogLevel::info, QStringLiteral("Range-chunk download starting"),
        {{QStringLiteral("file"), file},
         {QStringLiteral("resumeFrom"), start},
         {QStringLiteral("chunk"), chunkSize}});
    if (token.isCancelled())
        co_return cancelled();

    QPointer<TransferClient> self(this);
    qint64 offset = start;
    qint64 total = -1;
    int chunks = 0;
    const auto fail = [&](ClientError error) -> ClientError {
        part.cutBackTo(offset);
        (void)part.close();
        if (const UrlError *urlError = error.urlError();
            self && urlError &&
            (urlError->code() == UrlErrorCode::timedOut ||
             urlError->code() == UrlErrorCode::networkConnectionLost)) {
            log(LogLevel::warn, QStringLiteral("Download stalled — no data within request timeout"),
                {{QStringLiteral("file"), file},
                 {QStringLiteral("offset"), offset},
                 {QStringLiteral("total"), total},
                 {QStringLiteral("code"), urlError->codeValue()}});
        }
        return error;
    };

    for (;;) {
        HttpRequest request = HttpRequest::get(url);
        request.setHeader(QByteArrayLiteral("Range"), rangeHeader(offset, chunkSize));
        // A range is a stretch of the file's own bytes: nothing may decode it.
        request.setHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
        // No piece may be longer than asked for, nor the whole file longer
        // than listed: a phone cannot make this call write without end.
        request.target = HttpResponseTarget::file(part.descriptorPath(), offset, chunkSize,
                                                  expectedSize);
        HttpResult result = co_await session().send(std::move(request), token);
        if (!self) {
            part.cutBackTo(offset);
            co_return clientGone();
        }
        if (!result.ok()) {
            const ClientError error = fail(result.error());
            noticeTransportError(result.error());
            co_return error;
        }
        const HttpResponse &response = result.response();

        if (rebuiltForRetry(statusError(response.status), allowRetry,
                            QStringLiteral("Download 401 -- rebuilding session and retrying once"),
                            {{QStringLiteral("file"), file}, {QStringLiteral("offset"), offset}})) {
            allowRetry = false;
            log(LogLevel::info, QStringLiteral("Range-chunk download starting"),
                {{QStringLiteral("file"), file},
                 {QStringLiteral("resumeFrom"), offset},
                 {QStringLiteral("chunk"), chunkSize}});
            if (token.isCancelled())
                co_return fail(cancelled());
            continue;
        }

        if (response.status == 200) {
            // The whole file, written from the start of the file by the layer.
            log(LogLevel::warn,
                QStringLiteral("Download got 200 (Range ignored) -- whole-file fallback"),
                {{QStringLiteral("file"), file}});
            offset = response.bodySize;
            if (progress)
                progress(offset);
            if (!self)
                co_return clientGone();
            break;
        }

        if (response.status == 206) {
            const ContentRange range = ContentRange::parse(response.header("Content-Range"));
            if (total < 0 && range.total)
                total = *range.total;
            const qint64 n = response.bodySize;
            if (n == 0) {
                // Nothing more is coming; below a known length the file is cut short.
                if (total >= 0 && offset < total)
                    co_return fail(badAnswer(
                        QStringLiteral("an empty piece at %1 of %2 bytes").arg(offset).arg(total)));
                break;
            }
            // A piece without any Content-Range is taken as the range asked for.
            if (response.hasHeader("Content-Range") && !range.describes(offset, n))
                co_return fail(
                    badAnswer(QStringLiteral("the piece \"%1\" (%2 bytes) is not the "
                                             "one asked for at %3")
                                  .arg(QString::fromLatin1(response.header("Content-Range")))
                                  .arg(n)
                                  .arg(offset)));
            offset += n;
            ++chunks;
            if (expectedSize >= 0 && offset > expectedSize)
                co_return fail(badAnswer(QStringLiteral("more than the %1 bytes the file was "
                                                        "listed with")
                                             .arg(expectedSize)));
            if (progress)
                progress(offset);
            if (!self)
                co_return clientGone();
            if (n < chunkSize && (total < 0 || offset >= total))
                break;
            if (token.isCancelled())
                co_return fail(cancelled());
            if (total >= 0 && offset >= total)
                break;
            continue;
        }

        // Nothing left to ask for: the file already holds every byte (an
        // empty file, or a length that is a whole number of chunks).
        if (response.status == 416) {
            const ContentRange range = ContentRange::parse(response.header("Content-Range"));
            if (range.total && *range.total == offset && !range.first)
                break;
        }

        log(LogLevel::error, QStringLiteral("Download failed"),
            {{QStringLiteral("file"), file}, {QStringLiteral("status"), response.status}});
        // The file is cut back before a 403 is told, as every other request tells it.
        const ClientError error = fail(statusError(response.status));
        noticeStatusError(error);
        co_return error;
    }

    if (std::optional<FileError> error = part.close())
        co_return *error;
    if (progress)
        progress(offset);
    if (!self)
        co_return clientGone();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double megabytesPerSecond =
        seconds > 0 ? double(offset - start) / 1048576.0 / seconds : 0.0;
    log(LogLevel::info, QStringLiteral("Range-chunk download complete"),
        {{QStringLiteral("file"), file},
         {QStringLiteral("bytes"), offset},
         {QStringLiteral("ms"), qint64(seconds * 1000)},
         {QStringLiteral("MBps"), QString::asprintf("%.1f", megabytesPerSecond)},
         {QStringLiteral("chunks"), chunks}});
    co_return Result<void>();
}
