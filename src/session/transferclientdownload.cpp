// The chunked download of one phone file into a local ".part" file.
//
// Strategy: the first request goes out alone, and the HTTP layer writes its
// body straight into the file at the request's offset on its network
// thread. Once a checked 206 has shown that the phone honours ranges and
// named the file's length, two requests are kept under way (the session
// opens a second connection for the second), so the phone never waits for
// the computer between chunks; no range past that length is asked for.
// Their bodies (a chunk each) go into two unnamed scratch files beside it
// and are copied in (in the kernel, on a pooled thread), in the order of
// their ranges, once checked: the file only ever grows at its end, so a
// process killed in the middle leaves no gap to resume over, and a
// whole-file answer (200) to one of them never meets another writer. Where
// the file system has no unnamed files, one request at a time writes
// straight into the file.
//
// A chunk counts only once its answer has been checked (its Content-Range
// starts at the offset asked for and names exactly the bytes that came). A
// piece shorter than asked is followed by a request for the rest of its
// range; a piece longer than asked counts up to the next range under way.
// Any failure cancels every other request and waits until each has ended
// before the file is cut back to the checked end, so the file only ever
// holds bytes that were checked and a later call can resume from its length.

#include "session/transferclient.h"

#include "session/contentrange.h"
#include "session/localtransferfile.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <array>
#include <deque>
#include <memory>

namespace {

// The remote path in a URL path: letters, digits and !$&'()*+,-./:=@_~ stay,
// everything else is "%" and two upper-case hex digits per UTF-8 byte.
QString encodedRemotePath(const QString &path)
{
    static const QByteArray kept = QByteArrayLiteral("!$&'()*+,-./:=@_~");
    QByteArray out;
    const QByteArray bytes = path.toUtf8();
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (alnum || kept.contains(c)) {
            out.append(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xf]);
        }
    }
    return QString::fromLatin1(out);
}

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

QByteArray rangeHeader(qint64 offset, qint64 length)
{
    return "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1);
}

// One Range request under way.
struct Piece
{
    qint64 offset = 0;
    qint64 length = 0; // bytes asked for
    int scratch = -1;  // the scratch file that takes the body; -1: the file itself
    QCoro::Task<HttpResult> reply;
};

// Ends every request still under way and waits until each has ended (the
// layer closes a request's file before its result arrives): afterwards
// nothing writes into the file any more. The source is made anew for the
// requests that may follow.
QCoro::Task<> settle(std::deque<Piece> &pieces, CancellationSource &inFlight)
{
    inFlight.cancel();
    while (!pieces.empty()) {
        (void)co_await pieces.front().reply;
        pieces.pop_front();
    }
    inFlight = CancellationSource();
}

// Copies the first `length` bytes of a scratch file into the file at `to`
// on a pooled thread: the kernel may hold a writer back while too much
// is waiting for the disk, and the main thread must not wait with it.
QCoro::Task<std::optional<UrlError>>
copyIn(LocalTransferFile &part, const LocalTransferFile &scratch, qint64 length, qint64 to)
{
    auto promise = std::make_shared<QPromise<std::optional<UrlError>>>();
    QFuture<std::optional<UrlError>> copied = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([&part, &scratch, length, to, promise] {
        promise->addResult(part.copyFrom(scratch, 0, length, to));
        promise->finish();
    });
    co_return co_await copied;
}

} // namespace

QCoro::Task<TransferClient::Result<void>>
TransferClient::downloadFile(QString remotePath, QByteArray nativeDestination,
                             QByteArray nativeLocalPath, qint64 resumeFrom, bool allowRetry,
                             DownloadProgress progress, CancellationToken token)
{
    const QUrl url = urlFor(QStringLiteral("/api/v2/download/") + encodedRemotePath(remotePath));
    if (!url.isValid())
        co_return TransferError::invalidURL();
    const QString file = logName(remotePath);
    const qint64 chunkSize = qMax<qint64>(1, m_options.downloadChunkSize);

    Result<LocalTransferFile> opened =
        LocalTransferFile::openForWriting(nativeDestination, nativeLocalPath);
    if (!opened.ok())
        co_return opened.error();
    LocalTransferFile part = std::move(opened).value();

    // The bytes kept are those the file really holds: bytes asked for past
    // its end would leave a gap of zeros, so a shorter file resumes from its
    // own length, and a longer one loses what lies past the offset.
    const qint64 length = part.size();
    if (length < 0)
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("cannot read the length of the partial file"));
    const qint64 start = resumeFrom <= 0 ? 0 : qMin(resumeFrom, length);
    if (length != start) {
        if (std::optional<UrlError> error = part.truncate(start))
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
    qint64 offset = start; // the checked end: the file holds nothing else below it
    qint64 asked = start;  // the end of the furthest range asked for
    qint64 total = -1;
    int chunks = 0;
    std::size_t depth = 1; // requests allowed under way at once
    std::deque<Piece> pieces;
    std::array<LocalTransferFile, 2> scratch;
    bool canPipeline = true;
    CancellationSource inFlight;
    const CancellationRegistration forwardCancel =
        token.onCancelled([&inFlight] { inFlight.cancel(); });

    const auto ask = [&](qint64 from, qint64 count, bool first) {
        HttpRequest request = HttpRequest::get(url);
        request.setHeader(QByteArrayLiteral("Range"), rangeHeader(from, count));
        // A range is a stretch of the file's own bytes: nothing may decode it.
        request.setHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
        // Only a request that runs alone writes into the file itself.
        int slot = -1;
        if (depth > 1) {
            slot = 0;
            for (const Piece &other : pieces) {
                if (other.scratch == slot)
                    slot = 1;
            }
        }
        request.target = slot < 0 ? HttpResponseTarget::file(part.descriptorPath(), from)
                                  : HttpResponseTarget::file(scratch[slot].descriptorPath(), 0);
        Piece piece{from, count, slot, session().send(std::move(request), inFlight.token())};
        if (first)
            pieces.push_front(std::move(piece));
        else
            pieces.push_back(std::move(piece));
        asked = qMax(asked, from + count);
    };

    enum class End { complete, failed, retry, gone };
    End end = End::complete;
    std::optional<ClientError> failure;
    const auto failWith = [&](ClientError error) {
        failure = std::move(error);
        end = End::failed;
    };

    for (;;) {
        // Keep the pipe full while the next reply is still to come.
        if (pieces.empty() || !pieces.front().reply.isReady()) {
            while (total >= 0 && pieces.size() < depth && asked < total)
                ask(asked, qMin(chunkSize, total - asked), false);
            if (pieces.empty())
                ask(offset, total < 0 ? chunkSize : qMin(chunkSize, total - offset), false);
        }
        Piece piece = std::move(pieces.front());
        pieces.pop_front();
        const HttpResult result = co_await piece.reply;
        if (!self) {
            end = End::gone;
            break;
        }
        if (!result.ok()) {
            failWith(result.error());
            break;
        }
        const HttpResponse &response = result.response();

        if (response.status == 401 && allowRetry) {
            log(LogLevel::warn,
                QStringLiteral("Download 401 -- rebuilding session and retrying once"),
                {{QStringLiteral("file"), file}, {QStringLiteral("offset"), offset}});
            end = End::retry;
            break;
        }

        if (response.status == 200) {
            // The whole file (the layer writes the body of a request that
            // runs alone from the start of the file).
            log(LogLevel::warn,
                QStringLiteral("Download got 200 (Range ignored) -- whole-file fallback"),
                {{QStringLiteral("file"), file}});
            if (piece.scratch >= 0) {
                // It replaces what the file holds once the requests beside
                // it (which write into scratch files) have ended.
                co_await settle(pieces, inFlight);
                if (!self) {
                    end = End::gone;
                    break;
                }
                offset = 0;
                std::optional<UrlError> error = part.truncate(0);
                if (!error)
                    error = co_await copyIn(part, scratch[piece.scratch], response.bodySize, 0);
                if (!self) {
                    end = End::gone;
                    break;
                }
                if (error) {
                    failWith(*error);
                    break;
                }
            }
            offset = response.bodySize;
            if (progress)
                progress(offset);
            if (!self)
                end = End::gone;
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
                    failWith(badAnswer(
                        QStringLiteral("an empty piece at %1 of %2 bytes").arg(offset).arg(total)));
                break;
            }
            // A piece without any Content-Range is taken as the range asked for.
            if (response.hasHeader("Content-Range") && !range.describes(piece.offset, n)) {
                failWith(badAnswer(QStringLiteral("the piece \"%1\" (%2 bytes) is not the "
                                                  "one asked for at %3")
                                       .arg(QString::fromLatin1(response.header("Content-Range")))
                                       .arg(n)
                                       .arg(piece.offset)));
                break;
            }
            // Bytes past the start of the next range under way are that
            // request's to bring.
            const qint64 pieceEnd = piece.offset + n;
            const qint64 counted =
                pieces.empty() ? pieceEnd : qMin(pieceEnd, pieces.front().offset);
            if (piece.scratch >= 0) {
                const std::optional<UrlError> error = co_await copyIn(
                    part, scratch[piece.scratch], counted - piece.offset, piece.offset);
                if (!self) {
                    end = End::gone;
                    break;
                }
                if (error) {
                    failWith(*error);
                    break;
                }
            }
            offset = counted;
            asked = qMax(asked, offset);
            ++chunks;
            if (progress)
                progress(offset);
            if (!self) {
                end = End::gone;
                break;
            }
            if (total < 0 ? n < chunkSize : offset >= total)
                break;
            if (token.isCancelled()) {
                failWith(cancelled());
                break;
            }
            if (total >= 0 && depth == 1 && canPipeline) {
                for (LocalTransferFile &file : scratch) {
                    if (file.isOpen())
                        continue;
                    std::optional<LocalTransferFile> opened = part.openScratch();
                    canPipeline = canPipeline && opened;
                    if (opened)
                        file = std::move(*opened);
                }
                if (canPipeline)
                    depth = 2;
            }
            if (total >= 0) {
                // The rest of a range the phone answered short comes first.
                const qint64 rangeEnd = qMin(piece.offset + piece.length, total);
                if (offset < rangeEnd)
                    ask(offset, rangeEnd - offset, true);
            }
            continue;
        }

        // Nothing left to ask for: the file already holds every byte (an
        // empty file, or a length that is a whole number of chunks).
        if (response.status == 416 && piece.offset == offset && pieces.empty()) {
            const ContentRange range = ContentRange::parse(response.header("Content-Range"));
            if (range.total && *range.total == offset && !range.first)
                break;
        }

        log(LogLevel::error, QStringLiteral("Download failed"),
            {{QStringLiteral("file"), file}, {QStringLiteral("status"), response.status}});
        failWith(TransferError::httpError(response.status));
        break;
    }

    // Nothing may write into the file once it is cut back or closed.
    co_await settle(pieces, inFlight);
    if (!self)
        end = End::gone;
    if (end != End::complete) {
        // A whole-file answer that ended early leaves the file shorter than
        // the checked end; what it holds came from that answer alone.
        const qint64 held = part.size();
        if (held >= 0 && held < offset)
            offset = held;
    }

    switch (end) {
    case End::gone:
        part.cutBackTo(offset);
        co_return clientGone();
    case End::retry:
        part.cutBackTo(offset);
        (void)part.close();
        rebuildSessions();
        co_return co_await downloadFile(std::move(remotePath), std::move(nativeDestination),
                                        std::move(nativeLocalPath), offset, false,
                                        std::move(progress), std::move(token));
    case End::failed: {
        part.cutBackTo(offset);
        (void)part.close();
        const UrlError *urlError = failure->urlError();
        if (urlError && (urlError->code() == UrlErrorCode::timedOut ||
                         urlError->code() == UrlErrorCode::networkConnectionLost)) {
            log(LogLevel::warn, QStringLiteral("Download stalled — no data within request timeout"),
                {{QStringLiteral("file"), file},
                 {QStringLiteral("offset"), offset},
                 {QStringLiteral("total"), total},
                 {QStringLiteral("code"), urlError->codeValue()}});
        }
        co_return *failure;
    }
    case End::complete:
        break;
    }

    part.cutBackTo(offset);
    if (std::optional<UrlError> error = part.close())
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
