/*
 * Turns a session's calls into work for its engine. send() checks the request, pairs it with a new
 * exchange, submits both and suspends until the exchange yields the result. Closing keeps the
 * engine object, so a later send() still has one to submit to.
 */
#include "platform/http/httpsession.h"

#include "platform/http/httpengine.h"
#include "platform/http/httpexchange.h"

namespace {

// The connect limit goes to each transfer, which hands it to libcurl; the idle, request and reply
// limits stay at engine level.
HttpEngine::Settings engineSettings(const HttpSession::Config &config)
{
    HttpEngine::Settings settings;
    settings.transfer.tls = config.tls;
    settings.transfer.connectTimeout = config.connectTimeout;
    settings.transfer.receiveBufferSize = config.receiveBufferSize;
    settings.transfer.sendBufferSize = config.sendBufferSize;
    settings.transfer.fileWriteBufferSize = config.fileWriteBufferSize;
    settings.transfer.progressInterval = config.progressInterval;
    settings.idleTimeout = config.idleTimeout;
    settings.requestTimeout = config.requestTimeout;
    settings.replyTimeout = config.replyTimeout;
    return settings;
}

} // namespace

HttpSession::HttpSession(Config config)
    : m_config(std::move(config))
    , m_engine(std::make_shared<HttpEngine>(engineSettings(m_config)))
{
}

HttpSession::~HttpSession()
{
    close();
}

void HttpSession::close()
{
    m_closed = true;
    m_engine->close();
}

QCoro::Task<HttpResult> HttpSession::send(HttpRequest request, CancellationToken token)
{
    const QString invalid = request.validationError();
    if (!invalid.isEmpty())
        co_return UrlError(UrlErrorCode::badURL, UrlErrorReason::invalidRequest, invalid);
    if (token.isCancelled())
        co_return UrlError(UrlErrorCode::cancelled, UrlErrorReason::userCancelled);

    auto exchange = std::make_shared<HttpExchange>(std::move(request.onProgress));
    // The exchange now holds the callback; the request handed to the engine carries none.
    request.onProgress = nullptr;
    // The engine, not the session: the session may be gone when a cancel comes.
    std::weak_ptr<HttpEngine> engine = m_engine;
    m_engine->submit(exchange, std::move(request));
    // Registered after submit(), so wake() can only follow the submission. The handler shares the
    // exchange, which keeps it valid whenever the cancel comes.
    const CancellationRegistration registration = token.onCancelled([exchange, engine] {
        exchange->requestCancel();
        if (const auto alive = engine.lock())
            alive->wake();
    });
    co_return co_await *exchange;
}
