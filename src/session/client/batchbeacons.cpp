/*
 * Sends the start and end notices of download and upload batches, each as a JSON POST to its own
 * path. The four public functions only choose the path, body and log text and hand them to one
 * shared coroutine, which waits for the reply and turns a failure into a debug line. Their tasks
 * carry no result, so a caller cannot learn from them whether a notice arrived.
 */
#include "session/client/batchbeacons.h"

#include "session/client/transferclient.h"
#include "wire/requestencoding.h"

#include <QPointer>

namespace BatchBeacons {

namespace {

QCoro::Task<> send(TransferClient &client, QString path, QByteArray body, QString skippedText,
                   CancellationToken token)
{
    // The reference does not keep the client alive across the co_await; this pointer turns null
    // when the client is destroyed.
    const QPointer<TransferClient> self(&client);
    const ClientResult<TransferClient::Reply> reply =
        co_await client.postJSON(std::move(path), std::move(body), token);
    // self is tested first because the logging below reads the options through that reference.
    if (!self || reply.ok())
        co_return;
    client.options().networkLog(
        LogLevel::debug, skippedText,
        LogContext{{QStringLiteral("error"), reply.error().description()}});
}

} // namespace

QCoro::Task<> startDownloadSession(TransferClient &client, qint64 fileCount, qint64 totalBytes,
                                   CancellationToken token)
{
    return send(client, QStringLiteral("/api/v2/download-session"),
                RequestEncoding::sessionStartBody(fileCount, totalBytes),
                QStringLiteral("download-session start beacon skipped"), std::move(token));
}

QCoro::Task<> endDownloadSession(TransferClient &client, bool completed, CancellationToken token)
{
    return send(client, QStringLiteral("/api/v2/download-session/end"),
                RequestEncoding::sessionEndBody(completed),
                QStringLiteral("download-session end beacon skipped"), std::move(token));
}

QCoro::Task<> startUploadSession(TransferClient &client, qint64 fileCount, qint64 totalBytes,
                                 CancellationToken token)
{
    return send(client, QStringLiteral("/api/v2/upload-session"),
                RequestEncoding::sessionStartBody(fileCount, totalBytes),
                QStringLiteral("upload-session start beacon skipped"), std::move(token));
}

QCoro::Task<> endUploadSession(TransferClient &client, bool completed, CancellationToken token)
{
    return send(client, QStringLiteral("/api/v2/upload-session/end"),
                RequestEncoding::sessionEndBody(completed),
                QStringLiteral("upload-session end beacon skipped"), std::move(token));
}

} // namespace BatchBeacons
