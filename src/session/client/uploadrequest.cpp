/*
 * Builds the POST for one file from its ticket and resume offset. make() checks the header values,
 * opens the file, works out the stretch still to send and picks how the body is supplied, and each
 * of these steps can end it with an error. The progress callback and the finished object share one
 * small state, through which end() silences reports that arrive later.
 */
#include "session/client/uploadrequest.h"

#include "wire/phonerecords.h"
#include "wire/requestencoding.h"

#include <QList>

UploadRequest::UploadRequest(LocalTransferFile file, HttpRequest request,
                             std::shared_ptr<ProgressState> state)
    : m_file(std::move(file))
    , m_request(std::move(request))
    , m_state(std::move(state))
{
}

// Take a file of 1000 bytes and resumeFrom 400: start is 400, the body is the 600 bytes from there
// on, X-Resume-Offset says 400, and a report of 50 bytes sent reaches the caller as 450 of 1000.
ClientResult<UploadRequest> UploadRequest::make(QUrl url, const LocalTransferFile::Source &source,
                                                const Ticket &ticket, qint64 resumeFrom,
                                                Progress onProgress)
{
    // Every value is checked before anything is opened or sent: a line break
    // in a folder name would end its header and let the rest forge others.
    struct NamedValue
    {
        QByteArray name;
        QString value;
    };
    // The order matters: the three headers that are always present come first, and the request
    // below splits the checked list after the third. A new mandatory header must also move that
    // split.
    QList<NamedValue> values = {{QByteArrayLiteral("X-Session-Id"), ticket.sessionId},
                                {QByteArrayLiteral("X-File-Id"), ticket.fileId},
                                {QByteArrayLiteral("X-Token"), ticket.uploadToken}};
    if (ticket.destinationDir)
        values.append({QByteArrayLiteral("X-Destination-Dir"), *ticket.destinationDir});
    HttpHeaders checked;
    for (const NamedValue &value : values) {
        RequestEncoding::HeaderValue header =
            RequestEncoding::checkedHeaderValue(QString::fromLatin1(value.name), value.value);
        if (!header.ok())
            return ClientError::refused(header.error);
        checked.append({value.name, std::move(header.bytes)});
    }

    ClientResult<LocalTransferFile> opened = LocalTransferFile::openForReading(source);
    if (!opened.ok())
        return opened.error();
    LocalTransferFile file = std::move(opened).value();
    const qint64 size = file.size();
    if (size < 0)
        return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                        QStringLiteral("cannot read the length of the file"));
    // A negative offset counts as 0. An offset equal to the size passes the next check and gives
    // an empty body; one byte more is refused.
    const qint64 start = qMax<qint64>(0, resumeFrom);
    if (start > size)
        return UrlError(UrlErrorCode::cannotOpenFile, UrlErrorReason::fileError,
                        QStringLiteral("the file is shorter than the part the phone holds"));

    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = std::move(url);
    request.headers = checked.mid(0, 3);
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")});
    // Content-Length follows from the body; the layer writes it.
    request.headers.append(checked.mid(3));
    // Left out for an upload from the beginning, so the header appears just when a part is
    // skipped.
    if (start > 0)
        request.headers.append({QByteArrayLiteral("X-Resume-Offset"), QByteArray::number(start)});
    const qint64 length = size - start;
    if (length <= HttpRequestBody::wholeFileLimit) {
        // Read here, in one call: the network thread would send it whole with
        // the head anyway, and handing it the bytes spares it reopening the
        // file by its descriptor's path.
        FileResult<QByteArray> bytes = file.readExactly(start, length);
        if (!bytes.ok())
            return bytes.error();
        request.body = HttpRequestBody::fromBytes(std::move(bytes).value());
    } else {
        // The path refers to the descriptor held by this file object, so the file must stay open
        // while the body is read. That is why it moves into the returned UploadRequest.
        request.body = HttpRequestBody::fromFile(file.descriptorPath(), start, length);
    }
    request.target = HttpResponseTarget::memory(PhoneApi::maxSmallReplyBytes);

    // Shared because the callback travels with the request and may run after the UploadRequest is
    // gone; its own reference keeps the state alive.
    auto state = std::make_shared<ProgressState>();
    if (onProgress) {
        request.onProgress = [state, onProgress, start, size](const HttpProgress &progress) {
            const qint64 sent = start + progress.bytesSent;
            // Reports that do not rise are dropped. As reported begins at -1, a first report of 0
            // still passes; after 450, another 450 or a 420 is swallowed.
            if (state->ended || sent <= state->reported)
                return;
            state->reported = sent;
            onProgress(sent, size);
        };
    }
    return UploadRequest(std::move(file), std::move(request), std::move(state));
}
