// The operations of the phone's API, built on the routines of ClientRequests.

#include "session/client/transferclient.h"

#include "wire/listingentries.h"
#include "wire/replydecoding.h"

#include <QPointer>

namespace {

// Carries a decoder's outcome over into a client result: its error is returned as it is, its value
// is moved out rather than copied.
template <typename T> TransferClient::Result<T> fromDecoded(Decoded<T> decoded)
{
    if (!decoded.ok())
        return decoded.error();
    return std::move(decoded).value();
}

} // namespace

// Returns the fingerprint from the same reply as the device info, so a caller can judge what the
// phone says by the certificate of that very exchange, as ConnectionAttempt::judge() does.
QCoro::Task<TransferClient::Result<TransferClient::DeviceInfoReply>>
TransferClient::getInfo(CancellationToken token)
{
    Result<Reply> reply = co_await getData(QStringLiteral("/api/v2/info"), false, true,
                                           std::move(token), PhoneApi::maxSmallReplyBytes);
    if (!reply.ok())
        co_return reply.error();
    Decoded<DeviceInfo> info = PhoneApi::decodeDeviceInfo(reply->body);
    if (!info.ok())
        co_return info.error();
    co_return DeviceInfoReply{std::move(info).value(), reply->serverFingerprint};
}

// Asks the same endpoint as getInfo(), but on the heartbeat session instead of the request
// session, and returns the info without a fingerprint. It sends the request itself, so it also has
// to handle the URL, the client's lifetime and the status here.
QCoro::Task<TransferClient::Result<TransferClient::DeviceInfo>>
TransferClient::heartbeat(CancellationToken token)
{
    const QUrl url = urlFor(QStringLiteral("/api/v2/info"));
    if (!url.isValid())
        co_return TransferError::invalidURL();
    // The client may be destroyed while the reply is awaited. The pointer then reads null, and the
    // check after the await must come before m_requests or another member is used.
    QPointer<TransferClient> self(this);
    HttpRequest request = HttpRequest::get(url);
    request.target = HttpResponseTarget::memory(PhoneApi::maxSmallReplyBytes);
    const HttpResult result = co_await heartbeatSession().send(std::move(request), token);
    if (!self)
        co_return ClientRequests::clientGone();
    if (!result.ok())
        co_return m_requests.failedTransport(result.error());
    const HttpResponse &response = result.response();
    // Just 200 is decoded; another status, 204 included, goes to failedStatus(), which chooses the
    // error.
    if (response.status == 200)
        co_return fromDecoded(PhoneApi::decodeDeviceInfo(response.body));
    co_return m_requests.failedStatus(response.status);
}

// Fetches a folder's listing, decodes it asynchronously and then removes the entries that do not
// belong to the folder. The removal changes the listing in place, so the caller receives the kept
// entries alone, and the refused ones show up just as a count and one example in the log.
QCoro::Task<TransferClient::Result<TransferClient::FileListResponse>>
TransferClient::listFiles(std::optional<QString> path, CancellationToken token)
{
    // Taken before the first await, because both the request and the decoding suspend and the
    // client may go during either.
    QPointer<TransferClient> self(this);
    Result<Reply> reply = co_await getData(listingUrlText(path), true, true, std::move(token));
    if (!reply.ok())
        co_return reply.error();
    Result<FileListResponse> listing =
        fromDecoded(co_await PhoneApi::decodeFileListResponseAsync(std::move(reply.value().body)));
    if (!listing.ok())
        co_return listing;
    // Entries count for the folder asked for; without one, for the folder
    // the phone says it listed.
    const QString folder = path.value_or(listing->path);
    // The path asked for wins over the one in the reply: if "/A" was asked for and the phone names
    // "/B", the entries are still held against "/A".
    const ListingEntries::Refused refused =
        ListingEntries::keepEntriesOf(folder, listing.value().entries);
    // Logging needs the client, the listing does not. If the client has gone meanwhile, the
    // warning is dropped and the listing is still returned.
    if (refused.count > 0 && self) {
        log(LogLevel::warn, QStringLiteral("Listing entries left out"),
            {{QStringLiteral("dir"), folder},
             {QStringLiteral("count"), qint64(refused.count)},
             {QStringLiteral("first"), refused.example}});
    }
    co_return listing;
}

// A missing thumbnail is not an error: an invalid URL or a status outside 200 to 299 gives a
// successful result holding nullopt, so a 404 reads as "no picture". Errors are left for a failed
// transport and for a client that went away during the request.
QCoro::Task<TransferClient::Result<std::optional<QByteArray>>>
TransferClient::fetchThumbnail(QString path, int size, CancellationToken token)
{
    const QUrl url =
        urlFor(QStringLiteral("/api/v2/thumbnail?path=") + RequestEncoding::encodePhonePath(path) +
               QStringLiteral("&size=") + QString::number(size));
    if (!url.isValid())
        co_return std::optional<QByteArray>();
    QPointer<TransferClient> self(this);
    HttpResult result = co_await session().send(HttpRequest::get(url), std::move(token));
    if (!self)
        co_return ClientRequests::clientGone();
    if (!result.ok())
        co_return m_requests.failedTransport(result.error());
    HttpResponse &response = result.response();
    // The status is looked at before the body is taken, so the text of an error page is not handed
    // on as image bytes.
    if (response.status < 200 || response.status > 299)
        co_return std::optional<QByteArray>();
    co_return std::optional<QByteArray>(std::move(response.body));
}

// A failure of postJSON() is returned unchanged; the reply body is decoded on success alone.
QCoro::Task<TransferClient::Result<TransferClient::MkdirResponse>>
TransferClient::makeDirectory(QString path, CancellationToken token)
{
    Result<Reply> reply = co_await postJSON(QStringLiteral("/api/v2/mkdir"),
                                            RequestEncoding::mkdirBody(path), std::move(token));
    if (!reply.ok())
        co_return reply.error();
    co_return fromDecoded(PhoneApi::decodeMkdirResponse(reply->body));
}

// The reply body is moved into the asynchronous decoder, so the reply must not be read after that
// call.
QCoro::Task<TransferClient::Result<TransferClient::CheckFilesResponse>>
TransferClient::checkFiles(QString basePath, QStringList relativePaths, CancellationToken token)
{
    Result<Reply> reply = co_await postJSON(
        QStringLiteral("/api/v2/check-files"),
        RequestEncoding::checkFilesBody(basePath, relativePaths), std::move(token));
    if (!reply.ok())
        co_return reply.error();
    co_return fromDecoded(
        co_await PhoneApi::decodeCheckFilesResponseAsync(std::move(reply.value().body)));
}

// The path travels in the query and the POST has no body, so the request is sent directly on the
// session rather than through postJSON().
QCoro::Task<TransferClient::Result<void>> TransferClient::deleteItem(QString path,
                                                                     CancellationToken token)
{
    const QUrl url =
        urlFor(QStringLiteral("/api/v2/delete?path=") + RequestEncoding::encodePhonePath(path));
    if (!url.isValid())
        co_return TransferError::invalidURL();
    QPointer<TransferClient> self(this);
    const HttpResult result = co_await session().send(
        HttpRequest::post(url, QByteArrayLiteral("application/json"), HttpRequestBody::none()),
        std::move(token));
    // Must precede the transport check, as failedTransport() is called on a member of the client.
    if (!self)
        co_return ClientRequests::clientGone();
    if (!result.ok())
        co_return m_requests.failedTransport(result.error());
    const int status = result.response().status;
    // The whole range 200 to 299 counts as deleted. Another status is returned with its number, so
    // a 404 becomes httpError(404) and the caller can test it with isHttpStatus(404).
    if (status < 200 || status > 299)
        co_return TransferError::httpError(status);
    co_return Result<void>();
}

// Success carries no value: once postJSON() accepts the reply, its body is ignored.
QCoro::Task<TransferClient::Result<void>>
TransferClient::renameItem(QString oldPath, QString newName, CancellationToken token)
{
    const Result<Reply> reply =
        co_await postJSON(QStringLiteral("/api/v2/rename"),
                          RequestEncoding::renameBody(oldPath, newName), std::move(token));
    if (!reply.ok())
        co_return reply.error();
    co_return Result<void>();
}

// Announces the files before any is sent. The decoded answer is returned as it is; starting the
// uploads is left to the caller.
QCoro::Task<TransferClient::Result<TransferClient::PrepareUploadResponse>>
TransferClient::prepareUpload(QList<UploadFileDescription> files, CancellationToken token)
{
    Result<Reply> reply =
        co_await postJSON(QStringLiteral("/api/v2/prepare-upload"),
                          RequestEncoding::prepareUploadBody(files), std::move(token));
    if (!reply.ok())
        co_return reply.error();
    co_return fromDecoded(
        co_await PhoneApi::decodePrepareUploadResponseAsync(std::move(reply.value().body)));
}
