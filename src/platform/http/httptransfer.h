#pragma once

#include "platform/http/httpexchange.h"
#include "platform/http/httphandshake.h"
#include "platform/http/httprequest.h"
#include "platform/http/httpresponse.h"
#include "platform/http/httpsourcefile.h"
#include "platform/http/httptargetfile.h"
#include "platform/http/httptlspolicy.h"
#include "platform/http/urlerror.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// One request on the network thread: its easy handle, its files and the
// callbacks libcurl calls while it runs. Made and destroyed by HttpEngine on
// the network thread only; nothing here is touched from another thread but
// the exchange, which is built for that.
class HttpTransfer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        std::shared_ptr<const HttpTlsPolicy> tls;
        std::chrono::milliseconds connectTimeout{0};
        long receiveBufferSize = 0;
        long sendBufferSize = 0;
        // Bytes of a file target's body gathered before they go to the file
        // in one write; 0 writes every piece as it arrives.
        qint64 fileWriteBufferSize = 0;
        std::chrono::milliseconds progressInterval{0};
    };

    HttpTransfer(std::shared_ptr<HttpExchange> exchange, HttpRequest request,
                 const Settings &settings);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    // Sets up the easy handle, `reused` (one fresh from curl_easy_reset) or a
    // new one, and opens the body file. On failure the error is the outcome
    // and the transfer must not be added to a multi handle.
    std::optional<UrlError> prepare(CURL *reused = nullptr);

    CURL *easy() const { return m_easy; }
    // Hands the easy handle over once libcurl is done with it (outside any
    // multi handle); the transfer then holds none.
    CURL *releaseEasy() { return std::exchange(m_easy, nullptr); }
    HttpExchange &exchange() const { return *m_exchange; }
    Clock::time_point startedAt() const { return m_startedAt; }
    Clock::time_point lastActivity() const { return m_lastActivity; }
    // Since when the whole request is sent and only the reply is awaited:
    // the last body byte went out or the reply began, whichever came first;
    // a request without a body is awaited from its start. Nothing before.
    std::optional<Clock::time_point> awaitingReplySince() const { return m_awaitingReplySince; }

    // Ends the transfer by the layer's own decision (a cancel, a time-out):
    // the outcome, whatever libcurl reports afterwards.
    void fail(UrlError error);
    // The outcome once libcurl is done with the handle (or fail() was called).
    HttpResult outcome(CURLcode code);
    // The last counts, to go with a successful outcome.
    HttpProgress finalProgress();

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static size_t onRead(char *data, size_t size, size_t count, void *self);
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
    static int onRequestStart(void *self, char *, char *, int, int);
    static CURLcode onSslContext(CURL *easy, void *context, void *self);

    void setMemoryBody(const QByteArray &bytes);
    void headersComplete();
    bool writeBody(const char *data, size_t length);
    HttpProgress progress() const;
    void maybeReportProgress();

    std::shared_ptr<HttpExchange> m_exchange;
    HttpRequest m_request;
    Settings m_settings;

    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    // The request body.
    HttpSourceFile m_sourceFile;
    bool m_requestStarted = false;
    qint64 m_bodyLength = 0;

    // The reply.
    HttpResponse m_response;
    bool m_headersDone = false;
    bool m_toFile = false;
    HttpTargetFile m_targetFile;
    qint64 m_memoryLimit = 0;
    qint64 m_fileLimit = -1; // -1: open
    qint64 m_expectedBody = -1;

    HttpHandshake m_handshake;
    std::optional<UrlError> m_failure;
    Clock::time_point m_startedAt;
    Clock::time_point m_lastActivity;
    Clock::time_point m_lastProgressReport;
    std::optional<Clock::time_point> m_awaitingReplySince;
    curl_off_t m_uploadedNow = 0;
};
