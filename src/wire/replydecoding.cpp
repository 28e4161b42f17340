/*
 * Runs the decoders of large replies as coroutines, at once or on a worker thread depending on the
 * body's size.
 */
#include "wire/replydecoding.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace PhoneApi {

namespace {

template <typename T>
QCoro::Task<Decoded<T>> decodeAway(QByteArray body, Decoded<T> (*decode)(const QByteArray &))
{
    // The body is a by-value parameter, so the coroutine owns it while suspended. A body of
    // exactly maxInlineDecodeBytes is still decoded here, without a thread switch.
    if (body.size() <= maxInlineDecodeBytes)
        co_return decode(body);
    // The body goes with the job, so that the worker also frees it.
    QFuture<Decoded<T>> decoding =
        QtConcurrent::run([decode, body = std::move(body)] { return decode(body); });
    co_return co_await decoding;
}

} // namespace

QCoro::Task<Decoded<FileListResponse>> decodeFileListResponseAsync(QByteArray body)
{
    return decodeAway(std::move(body), &decodeFileListResponse);
}

QCoro::Task<Decoded<CheckFilesResponse>> decodeCheckFilesResponseAsync(QByteArray body)
{
    return decodeAway(std::move(body), &decodeCheckFilesResponse);
}

QCoro::Task<Decoded<PrepareUploadResponse>> decodePrepareUploadResponseAsync(QByteArray body)
{
    return decodeAway(std::move(body), &decodePrepareUploadResponse);
}

} // namespace PhoneApi
