// The upload of one local file, or of its tail from the phone's resume
// offset, in one POST on the client's upload session.
//
// The body is the file itself: the HTTP layer reads the stretch from the
// offset to the end straight from the open file on its network thread, so
// a resume needs no copy of the tail and no byte passes through memory here.
// The length is fixed when the file is opened, so "Content-Length" and the
// body always agree (a file that shrinks meanwhile fails the upload).

#include "session/transferclient.h"

#include "platform/localtransferfile.h"

#include <QPointer>

#include <memory>

namespace {

// Progress of one upload: raised only, and silent once the call has ended.
struct UploadProgressState
{
    bool ended = false;
    qint64 reported = -1;
};

} // namespace

QCoro::Task<TransferClient::Result<void>>
TransferClient::uploadFileWithProgress(QByteArray nativeLocalPath, QString sessionId,
                                       QString fileId, QString uploadToken,
                                       std::optional<QString> destinationDir, qint64 resumeFrom,
                                       UploadProgress onProgress, CancellationToken token)
{
    const QUrl url = urlFor(QStringLiteral("/api/v2/upload"));
    if (!url.isValid())
        co_return TransferError::invalidURL();

    // Every value is checked before anything is opened or sent: a line break
    // in a folder name would end its header and let the rest forge others.
    struct NamedValue
    {
        QByteArray name;
        QString value;
    };
    QList<NamedValue> values = {{QByteArrayLiteral("X-Session-Id"), sessionId},
                                {QByteArrayLiteral("X-File-Id"), fileId},
                                {QByteArrayLiteral("X-Token"), uploadToken}};
    if (destinationDir)
        values.append({QByteArrayLiteral("X-Destination-Dir"), *destinationDir});
    HttpHeaders checked;
    for (const NamedValue &value : values) {
        RequestEncoding::HeaderValue header =
            RequestEncoding::checkedHeaderValue(QString::fromLatin1(value.name), value.value);
        if (!header.ok())
            co_return ClientError::refused(header.error);
        checked.append({value.name, std::move(header.bytes)});
    }

    Result<LocalTransferFile> opened = LocalTransferFile::openForReading(nativeLocalPath);
    if (!opened.ok())
        co_return opened.error();
    const LocalTransferFile file = std::move(opened).value();
    const qint64 size = file.size();
    if (size < 0)
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("cannot read the length of the file"));
    const qint64 start = qMax<qint64>(0, resumeFrom);
    if (start > size)
        co_return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                           QStringLiteral("the file is shorter than the part the phone holds"));

    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    request.headers = checked.mid(0, 3);
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")});
    // Content-Length follows from the body; the layer writes it.
    request.headers.append(checked.mid(3));
    if (start > 0)
        request.headers.append({QByteArrayLiteral("X-Resume-Offset"), QByteArray::number(start)});
    request.body = HttpRequestBody::fromFile(file.descriptorPath(), start, size - start);
    request.target = HttpResponseTarget::memory(PhoneApi::maxSmallReplyBytes);

    auto state = std::make_shared<UploadProgressState>();
    if (onProgress) {
        request.onProgress = [state, onProgress, start, size](const HttpProgress &progress) {
            const qint64 sent = start + progress.bytesSent;
            if (state->ended || sent <= state->reported)
                return;
            state->reported = sent;
            onProgress(sent, size);
        };
    }

    const LogFunction networkLog = m_options.networkLog;
    const CancellationRegistration onCancel = token.onCancelled([networkLog] {
        networkLog(LogLevel::debug,
                   QStringLiteral("Cancelling the upload request: its caller was cancelled"),
                   std::nullopt);
    });

    QPointer<TransferClient> self(this);
    const HttpResult result = co_await uploadSession().send(std::move(request), token);
    state->ended = true;
    if (!self)
        co_return clientGone();
    if (!result.ok())
        co_return failedTransport(result.error());
    const int status = result.response().status;
    if (status != 200)
        co_return failedStatus(status);
    co_return Result<void>();
}
