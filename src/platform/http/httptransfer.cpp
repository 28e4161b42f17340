#include "platform/http/httptransfer.h"

namespace {

// Room for the headers of a usual reply, made once rather than grown.
constexpr qsizetype expectedHeaderCount = 16;

bool isStatusSuccess(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

HttpTransfer::HttpTransfer(std::shared_ptr<HttpExchange> exchange, HttpRequest request,
                           const Settings &settings)
    : m_exchange(std::move(exchange))
    , m_request(std::move(request))
    , m_settings(settings)
{
}

HttpTransfer::~HttpTransfer()
{
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

std::optional<UrlError> HttpTransfer::prepare(CURL *reused)
{
    // Owned from here on, also when preparing fails.
    m_easy = reused;
    m_startedAt = m_lastActivity = m_lastProgressReport = Clock::now();

    const HttpRequestBody &body = m_request.body;
    switch (body.kind) {
    case HttpRequestBody::Kind::none:
        m_bodyLength = 0;
        break;
    case HttpRequestBody::Kind::memory:
        m_bodyLength = body.bytes.size();
        break;
    case HttpRequestBody::Kind::file:
        if (std::optional<UrlError> error = m_sourceFile.open(body.path, body.offset, body.length))
            return error;
        m_bodyLength = m_sourceFile.length();
        break;
    }

    if (m_bodyLength == 0)
        m_awaitingReplySince = m_startedAt;

    if (!m_easy)
        m_easy = curl_easy_init();
    if (!m_easy)
        return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                        QStringLiteral("cannot make a transfer handle"));

    const QByteArray url = m_request.url.toEncoded();
    curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Only TLS: a plain-text URL would skip the certificate decision entirely.
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy turns proxies off, those named in the environment too.
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // Chain and host name checks are replaced by the policy's decision,
    // installed in onSslContext; a resumed session would skip it.
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::onSslContext);
    curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_settings.connectTimeout.count()));
    if (m_settings.receiveBufferSize > 0)
        curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, m_settings.receiveBufferSize);
    if (m_settings.sendBufferSize > 0)
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD_BUFFERSIZE, m_settings.sendBufferSize);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);

    // Nagle's wait would hold back the last short segment of a request.
    curl_easy_setopt(m_easy, CURLOPT_TCP_NODELAY, 1L);

    const QByteArray &method = m_request.method;
    switch (body.kind) {
    case HttpRequestBody::Kind::memory:
        // Handed over whole (not copied: the request outlives the handle), so
        // that a small body leaves in the same send, and the same TLS record,
        // as the head; the server then reads the request in one go.
        setMemoryBody(body.bytes);
        break;
    case HttpRequestBody::Kind::file:
        if (m_bodyLength <= HttpRequestBody::wholeFileLimit) {
            // Read now, in one go, and sent like bytes in memory: with the
            // head, rather than a send (and a TLS record) of its own after it.
            if (std::optional<UrlError> error = m_sourceFile.readWhole())
                return error;
            setMemoryBody(m_sourceFile.wholeBody());
            break;
        }
        curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &HttpTransfer::onRead);
        curl_easy_setopt(m_easy, CURLOPT_READDATA, this);
        if (method == "POST") {
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_bodyLength));
        } else {
            curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_bodyLength));
            curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
        break;
    case HttpRequestBody::Kind::none:
        if (method == "POST") {
            // An empty body, announced as such ("Content-Length: 0").
            setMemoryBody(body.bytes);
        } else if (method == "HEAD") {
            curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        } else if (method == "GET") {
            curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
        break;
    }

    for (const HttpHeader &header : m_request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        const QByteArray line = header.value.isEmpty()
                                    ? QByteArray(header.name + ';')
                                    : QByteArray(header.name + ": " + header.value);
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    // No "100-continue" round trip, and no form content type made up for a POST.
    m_headerList = curl_slist_append(m_headerList, "Expect:");
    if (!httpHasHeader(m_request.headers, QByteArrayLiteral("Content-Type")))
        m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    if (!m_headerList)
        return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                        QStringLiteral("cannot build the request headers"));
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);
    return std::nullopt;
}

void HttpTransfer::setMemoryBody(const QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        // libcurl would send a body it holds a second time, on a fresh
        // connection, when a reused one dies before the reply: a request
        // that may change something on the server is never repeated behind
        // the caller's back (a body from the read callback cannot be).
        curl_easy_setopt(m_easy, CURLOPT_PREREQFUNCTION, &HttpTransfer::onRequestStart);
        curl_easy_setopt(m_easy, CURLOPT_PREREQDATA, this);
    }
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes.size()));
    // Never null, even for no bytes: null would make libcurl ask the read
    // callback for the body.
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, bytes.isEmpty() ? "" : bytes.constData());
    // The bytes make the request a POST to libcurl; any other method keeps its name.
    if (m_request.method != "POST")
        curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, m_request.method.constData());
}

void HttpTransfer::fail(UrlError error)
{
    if (!m_failure)
        m_failure = std::move(error);
}

HttpResult HttpTransfer::outcome(CURLcode code)
{
    if (m_targetFile.isOpen()) {
        // Whatever arrived goes to the file, as it would have unbuffered; a
        // refused write is the outcome's failure.
        if (!m_targetFile.flush())
            fail(m_targetFile.writeError());
        std::optional<UrlError> closeError = m_targetFile.close();
        if (closeError && code == CURLE_OK)
            fail(std::move(*closeError));
    }
    if (m_exchange->isCancelRequested())
        return UrlError(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);
    if (m_failure)
        return *m_failure;
    if (code == CURLE_OK)
        return m_response;
    if (std::optional<UrlError> refused = m_handshake.refusal())
        return *refused;
    long osErrno = 0;
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osErrno);
    const QString detail = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(code));
    return UrlError::fromCurl(code, osErrno, detail);
}

HttpProgress HttpTransfer::finalProgress()
{
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK)
        m_uploadedNow = qMax(m_uploadedNow, uploaded);
    return progress();
}

size_t HttpTransfer::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<HttpTransfer *>(self);
    const size_t length = size * count;
    transfer->m_lastActivity = Clock::now();
    if (transfer->m_exchange->isCancelRequested())
        return 0;

    if (!transfer->m_awaitingReplySince)
        transfer->m_awaitingReplySince = transfer->m_lastActivity;

    // Looked at in place: only a header's name and value are copied, as
    // every reply of a run of small files passes through here.
    QByteArrayView line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    HttpResponse &response = transfer->m_response;
    if (line.startsWith("HTTP/")) {
        // A new reply begins (after a 1xx, the final one): only its headers count.
        response.headers.clear();
        response.headers.reserve(expectedHeaderCount);
        // The status is the second field between single spaces.
        const qsizetype space = line.indexOf(' ');
        QByteArrayView status = space < 0 ? QByteArrayView() : line.sliced(space + 1);
        if (const qsizetype end = status.indexOf(' '); end >= 0)
            status = status.first(end);
        response.status = space < 0 ? 0 : status.toInt();
        transfer->m_headersDone = false;
        if (const QString *fingerprint = HttpHandshake::acceptedFingerprint(transfer->m_easy))
            response.serverFingerprint = *fingerprint;
        return length;
    }
    if (line.isEmpty()) {
        if (response.status >= 200 && !transfer->m_headersDone) {
            transfer->headersComplete();
            if (transfer->m_failure)
                return 0;
        }
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        response.headers.append({line.first(colon).trimmed().toByteArray(),
                                 line.sliced(colon + 1).trimmed().toByteArray()});
    return length;
}

void HttpTransfer::headersComplete()
{
    m_headersDone = true;
    curl_off_t expected = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    m_expectedBody = expected;

    const HttpResponseTarget &target = m_request.target;
    const int status = m_response.status;
    if (target.kind == HttpResponseTarget::Kind::memory) {
        m_memoryLimit = target.maxSize;
        if (m_expectedBody > m_memoryLimit)
            fail(UrlError(UrlErrorCode::dataLengthExceedsMaximum, UrlErrorReason::bodyTooLarge,
                          QStringLiteral("the reply announces %1 bytes").arg(m_expectedBody)));
        // Room for the announced body at once (within the limit), rather
        // than growing and copying it piece by piece.
        else if (m_expectedBody > 0)
            m_response.body.reserve(qsizetype(m_expectedBody));
        return;
    }
    if (!isStatusSuccess(status)) {
        m_memoryLimit = HttpResponseTarget::errorBodyLimit;
        return;
    }
    if (std::optional<UrlError> error =
            target.descriptor ? m_targetFile.adopt(target.descriptor->take(),
                                                   target.descriptor->error(), target.offset)
                              : m_targetFile.open(target.path, target.offset)) {
        fail(std::move(*error));
        return;
    }
    m_fileLimit = target.maxSize;
    const bool wholeInsteadOfRange =
        status == 200 && httpHasHeader(m_request.headers, QByteArrayLiteral("Range"));
    if (wholeInsteadOfRange)
        m_fileLimit = target.maxWholeSize;
    // Refused before a byte lands: a length announced past the bound.
    if (m_fileLimit >= 0 && m_expectedBody > m_fileLimit) {
        fail(UrlError(UrlErrorCode::dataLengthExceedsMaximum, UrlErrorReason::bodyTooLarge,
                      QStringLiteral("the reply announces %1 bytes, at most %2 were asked for")
                          .arg(m_expectedBody)
                          .arg(m_fileLimit)));
        return;
    }
    if (wholeInsteadOfRange) {
        if (std::optional<UrlError> error = m_targetFile.restart()) {
            fail(std::move(*error));
            return;
        }
    }
    // No larger than the body can be: a small file costs no large buffer.
    qint64 bufferSize = m_settings.fileWriteBufferSize;
    for (const qint64 bound : {m_expectedBody, m_fileLimit}) {
        if (bound >= 0)
            bufferSize = qMin(bufferSize, bound);
    }
    m_targetFile.setBufferSize(bufferSize);
    m_toFile = true;
    m_response.bodyInFile = true;
    m_response.fileOffset = m_targetFile.offset();
}

size_t HttpTransfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<HttpTransfer *>(self);
    const size_t length = size * count;
    transfer->m_lastActivity = Clock::now();
    if (transfer->m_exchange->isCancelRequested() || !transfer->writeBody(data, length))
        return 0;
    transfer->maybeReportProgress();
    return length;
}

bool HttpTransfer::writeBody(const char *data, size_t length)
{
    if (m_toFile) {
        if (m_fileLimit >= 0 && m_response.bodySize + qint64(length) > m_fileLimit) {
            fail(UrlError(UrlErrorCode::dataLengthExceedsMaximum, UrlErrorReason::bodyTooLarge,
                          QStringLiteral("the reply is longer than the %1 bytes asked for")
                              .arg(m_fileLimit)));
            return false;
        }
        if (!m_targetFile.write(data, length)) {
            fail(m_targetFile.writeError());
            return false;
        }
    } else {
        if (!m_headersDone)
            m_memoryLimit = m_request.target.kind == HttpResponseTarget::Kind::memory
                                ? m_request.target.maxSize
                                : HttpResponseTarget::errorBodyLimit;
        const qint64 room = m_memoryLimit - m_response.body.size();
        const bool errorPage = m_request.target.kind == HttpResponseTarget::Kind::file;
        if (qint64(length) > room && !errorPage) {
            fail(UrlError(UrlErrorCode::dataLengthExceedsMaximum, UrlErrorReason::bodyTooLarge,
                          QStringLiteral("the reply is larger than %1 bytes").arg(m_memoryLimit)));
            return false;
        }
        // The text of an error page is only a hint: what does not fit is dropped.
        m_response.body.append(data, qsizetype(qMin(qint64(length), qMax<qint64>(room, 0))));
    }
    m_response.bodySize += qint64(length);
    return true;
}

size_t HttpTransfer::onRead(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<HttpTransfer *>(self);
    transfer->m_lastActivity = Clock::now();
    if (transfer->m_exchange->isCancelRequested())
        return CURL_READFUNC_ABORT;
    const qint64 n = transfer->m_sourceFile.read(data, qint64(size * count));
    if (n < 0) {
        transfer->fail(transfer->m_sourceFile.readError());
        return CURL_READFUNC_ABORT;
    }
    return size_t(n);
}

int HttpTransfer::onRequestStart(void *self, char *, char *, int, int)
{
    auto *transfer = static_cast<HttpTransfer *>(self);
    if (!transfer->m_requestStarted) {
        transfer->m_requestStarted = true;
        return CURL_PREREQFUNC_OK;
    }
    transfer->fail(UrlError::fromCurl(CURLE_SEND_FAIL_REWIND, 0,
                                      QStringLiteral("the connection was lost before the reply")));
    return CURL_PREREQFUNC_ABORT;
}

int HttpTransfer::onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *transfer = static_cast<HttpTransfer *>(self);
    if (transfer->m_exchange->isCancelRequested())
        return 1;
    transfer->m_uploadedNow = ulnow;
    if (!transfer->m_awaitingReplySince && ulnow >= transfer->m_bodyLength)
        transfer->m_awaitingReplySince = Clock::now();
    transfer->maybeReportProgress();
    return 0;
}

CURLcode HttpTransfer::onSslContext(CURL *, void *context, void *self)
{
    auto *transfer = static_cast<HttpTransfer *>(self);
    if (std::optional<UrlError> error = transfer->m_handshake.attach(
            static_cast<SSL_CTX *>(context), transfer->m_settings.tls)) {
        transfer->fail(std::move(*error));
        return CURLE_SSL_CONNECT_ERROR;
    }
    return CURLE_OK;
}

HttpProgress HttpTransfer::progress() const
{
    HttpProgress progress;
    progress.bytesSent = qint64(m_uploadedNow);
    progress.bytesToSend = m_bodyLength;
    progress.bytesReceived = m_response.bodySize;
    progress.bytesToReceive = m_expectedBody;
    return progress;
}

void HttpTransfer::maybeReportProgress()
{
    const Clock::time_point now = Clock::now();
    if (now - m_lastProgressReport < m_settings.progressInterval)
        return;
    m_lastProgressReport = now;
    m_exchange->reportProgress(progress());
}
