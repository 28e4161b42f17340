#include "wire/replydecoding.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <memory>

namespace PhoneApi {

namespace {

template <typename T>
QCoro::Task<Decoded<T>> decodeAway(QByteArray body, Decoded<T> (*decode)(const QByteArray &))
{
    if (body.size() <= maxInlineDecodeBytes)
        co_return decode(body);
    // The body goes with the job, so that the worker also frees it. The
    // answer comes back through a pointer: a future hands out copies of its
    // result, whose lists would then be shared with the future's own, and
    // the caller's first change to them would copy them all on its thread.
    QFuture<std::shared_ptr<Decoded<T>>> decoding = QtConcurrent::run(
        [decode, body = std::move(body)] { return std::make_shared<Decoded<T>>(decode(body)); });
    const std::shared_ptr<Decoded<T>> decoded = co_await decoding;
    co_return std::move(*decoded);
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
