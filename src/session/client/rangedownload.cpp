/*
 * Fetches a file piece by piece in a loop of Range requests, each starting at m_offset, the count
 * of bytes accepted so far. A piece is written to the file first and judged afterwards; only then
 * does m_offset move past it. Failures inside the loop go through fail(), which cuts the file back
 * to m_offset. The owner is checked again after each wait and each progress call, because the
 * client may be gone by then and its channel must not be used.
 */
#include "session/client/rangedownload.h"

#include "wire/contentrange.h"
#include "wire/phonepath.h"

#include <QElapsedTimer>

namespace {

UrlError cancelled()
{
    return UrlError(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);
}

UrlError badAnswer(const QString &detail)
{
    return UrlError(UrlErrorCode::badServerResponse, UrlErrorReason::transport, detail);
}

// Both ends of a byte range are inclusive, hence the minus one: offset 2000 with a chunk of 1000
// gives "bytes=2000-2999".
QByteArray rangeHeader(qint64 offset, qint64 chunkSize)
{
    return "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + chunkSize - 1);
}

} // namespace

// The chunk size is raised to at least 1, since a chunk of 0 would put the end of the range before
// its start.
RangeDownload::RangeDownload(Channel channel, QUrl url, QString remotePath,
                             LocalTransferFile part, qint64 chunkSize, qint64 expectedSize,
                             Progress progress)
    : m_channel(std::move(channel))
    , m_url(std::move(url))
    , m_file(PhonePath::name(remotePath)) // for log lines
    , m_part(std::move(part))
    , m_chunkSize(qMax<qint64>(1, chunkSize))
    , m_expectedSize(expectedSize)
    , m_progress(std::move(progress))
{
}

void RangeDownload::logStart(qint64 from) const
{
    m_channel.log(LogLevel::info, QStringLiteral("Range-chunk download starting"),
                  {{QStringLiteral("file"), m_file},
                   {QStringLiteral("resumeFrom"), from},
                   {QStringLiteral("chunk"), m_chunkSize}});
}

// Expects m_offset to be set, as it decides how much of the file survives. The result of closing
// is dropped so that the caller learns the first cause and not a follow-up failure. The stall line
// needs a living owner, since it uses the channel's log.
ClientError RangeDownload::fail(ClientError error)
{
    m_part.cutBackTo(m_offset);
    (void)m_part.close();
    if (const UrlError *urlError = error.urlError();
        m_channel.owner && urlError &&
        (urlError->code() == UrlErrorCode::timedOut ||
         urlError->code() == UrlErrorCode::networkConnectionLost)) {
        m_channel.log(LogLevel::warn,
                      QStringLiteral("Download stalled — no data within request timeout"),
                      {{QStringLiteral("file"), m_file},
                       {QStringLiteral("offset"), m_offset},
                       {QStringLiteral("total"), m_total},
                       {QStringLiteral("code"), urlError->codeValue()}});
    }
    return error;
}

QCoro::Task<ClientResult<void>> RangeDownload::run(qint64 resumeFrom,
                                                   std::optional<qint64> partLength,
                                                   bool allowRetry, CancellationToken token)
{
    if (!m_part.isOpen())
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("the partial file is not open"));

    // The bytes kept are those the file really holds: bytes asked for past
    // its end would leave a gap of zeros, so a shorter file resumes from its
    // own length, and a longer one loses what lies past the offset.
    const qint64 length = partLength ? *partLength : m_part.size();
    if (length < 0)
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("cannot read the length of the partial file"));
    // With 300 bytes in the file, a resume at 500 starts at 300 and cuts nothing; with 500 bytes
    // and a resume at 300, the file is cut to 300. Zero or a negative offset starts afresh.
    const qint64 start = resumeFrom <= 0 ? 0 : qMin(resumeFrom, length);
    if (length != start) {
        if (std::optional<FileError> error = m_part.truncate(start))
            co_return *error;
    }

    QElapsedTimer timer;
    timer.start();
    logStart(start);
    if (token.isCancelled())
        co_return cancelled();

    // A reference to the guarded pointer itself, so it reads as null once the client is destroyed
    // while this coroutine waits.
    const QPointer<QObject> &owner = m_channel.owner;
    m_offset = start;

    for (;;) {
        HttpRequest request = HttpRequest::get(m_url);
        request.setHeader(QByteArrayLiteral("Range"), rangeHeader(m_offset, m_chunkSize));
        // A range is a stretch of the file's own bytes: nothing may decode it.
        request.setHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
        // No piece may be longer than asked for, nor the whole file longer
        // than listed: a phone cannot make this call write without end.
        request.target = HttpResponseTarget::file(m_part.targetDescriptor(), m_offset,
                                                  m_chunkSize, m_expectedSize);
        HttpResult result = co_await m_channel.session().send(std::move(request), token);
        if (!owner) {
            m_part.cutBackTo(m_offset);
            co_return m_channel.clientGone;
        }
        if (!result.ok()) {
            // The file is cut back and closed before the notice goes out, because an observer may
            // react by letting the client go. The error is kept in a local for the same reason:
            // nothing of the channel is needed afterwards.
            const ClientError error = fail(result.error());
            m_channel.noticeTransportError(result.error());
            co_return error;
        }
        const HttpResponse &response = result.response();

        if (m_channel.rebuiltForRetry(
                m_channel.statusError(response.status), allowRetry,
                QStringLiteral("Download 401 -- rebuilding session and retrying once"),
                {{QStringLiteral("file"), m_file}, {QStringLiteral("offset"), m_offset}})) {
            // A second 401 then falls through to the failure at the end of the loop. m_offset has
            // not moved, so the retry asks for the same range, on the session that session()
            // returns after the rebuild.
            allowRetry = false;
            logStart(m_offset);
            if (token.isCancelled())
                co_return fail(cancelled());
            continue;
        }

        if (response.status == 200) {
            // The whole file, written from the start of the file by the layer.
            m_channel.log(LogLevel::warn,
                          QStringLiteral("Download got 200 (Range ignored) -- whole-file fallback"),
                          {{QStringLiteral("file"), m_file}});
            // Assigned, not added: the body is the whole file, so after a resume at 300 a body of
            // 1000 bytes leaves 1000, not 1300.
            m_offset = response.bodySize;
            if (m_progress)
                m_progress(m_offset);
            if (!owner)
                co_return m_channel.clientGone;
            break;
        }

        if (response.status == 206) {
            const ContentRange range = ContentRange::parse(response.header("Content-Range"));
            // The first total a piece names is kept for the rest of the run; until then m_total
            // stays -1, meaning unknown.
            if (m_total < 0 && range.total)
                m_total = *range.total;
            const qint64 n = response.bodySize;
            if (n == 0) {
                // Nothing more is coming; below a known length the file is cut short.
                if (m_total >= 0 && m_offset < m_total)
                    co_return fail(badAnswer(QStringLiteral("an empty piece at %1 of %2 bytes")
                                                 .arg(m_offset)
                                                 .arg(m_total)));
                break;
            }
            // A piece without any Content-Range is taken as the range asked for.
            if (response.hasHeader("Content-Range") && !range.describes(m_offset, n))
                co_return fail(
                    badAnswer(QStringLiteral("the piece \"%1\" (%2 bytes) is not the "
                                             "one asked for at %3")
                                  .arg(QString::fromLatin1(response.header("Content-Range")))
                                  .arg(n)
                                  .arg(m_offset)));
            // From here on the piece counts as held, so a cancel further down keeps it and a later
            // call can resume behind it.
            m_offset += n;
            ++m_chunks;
            if (m_expectedSize >= 0 && m_offset > m_expectedSize)
                co_return fail(badAnswer(QStringLiteral("more than the %1 bytes the file was "
                                                        "listed with")
                                             .arg(m_expectedSize)));
            if (m_progress)
                m_progress(m_offset);
            if (!owner)
                co_return m_channel.clientGone;
            // A short piece ends the download only if no total is known or the total is reached.
            // With chunks of 1000 and a total of 2500, the third piece brings 500 and ends it,
            // while a first piece of 400 makes the loop ask again from 400.
            if (n < m_chunkSize && (m_total < 0 || m_offset >= m_total))
                break;
            if (token.isCancelled())
                co_return fail(cancelled());
            // Catches a file that ends on a full chunk, such as 2000 bytes in chunks of 1000.
            // Without a known total the loop asks once more and relies on an empty piece or a 416
            // to stop.
            if (m_total >= 0 && m_offset >= m_total)
                break;
            continue;
        }

        // Nothing left to ask for: the file already holds every byte (an
        // empty file, or a length that is a whole number of chunks).
        if (response.status == 416) {
            const ContentRange range = ContentRange::parse(response.header("Content-Range"));
            if (range.total && *range.total == m_offset && !range.first)
                break;
        }

        m_channel.log(LogLevel::error, QStringLiteral("Download failed"),
                      {{QStringLiteral("file"), m_file},
                       {QStringLiteral("status"), response.status}});
        // The file is cut back before a 403 is told, as every other request tells it.
        const ClientError error = fail(m_channel.statusError(response.status));
        m_channel.noticeStatusError(error);
        co_return error;
    }

    // Success is reported only after the file has closed without an error; a failed close makes
    // the whole download fail, even though every piece was accepted.
    if (std::optional<FileError> error = m_part.close())
        co_return *error;
    if (m_progress)
        m_progress(m_offset);
    if (!owner)
        co_return m_channel.clientGone;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Only bytes past the starting offset count towards the speed: from 1048576 to 11534336 in 2
    // seconds gives 5.0. The test for zero avoids a division by zero.
    const double megabytesPerSecond =
        seconds > 0 ? double(m_offset - start) / 1048576.0 / seconds : 0.0;
    m_channel.log(LogLevel::info, QStringLiteral("Range-chunk download complete"),
                  {{QStringLiteral("file"), m_file},
                   {QStringLiteral("bytes"), m_offset},
                   {QStringLiteral("ms"), qint64(seconds * 1000)},
                   {QStringLiteral("MBps"), QString::asprintf("%.1f", megabytesPerSecond)},
                   {QStringLiteral("chunks"), m_chunks}});
    co_return ClientResult<void>();
}
