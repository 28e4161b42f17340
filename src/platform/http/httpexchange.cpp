/*
 * Carries one request's result and progress to the coroutine awaiting it on the main thread.
 * finish() and reportProgress() store their data under m_mutex and queue a call; deliver() and
 * deliverProgress() later run from the event loop, copy that data and resume the waiter or invoke
 * the callback. m_waiter, m_delivered and m_lastReported have no lock, so awaiting belongs on the
 * main thread too.
 */
#include "platform/http/httpexchange.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace {

void postToMainThread(std::function<void()> call)
{
    auto *app = QCoreApplication::instance();
    Q_ASSERT_X(app, "HttpExchange", "requests need a running application object");
    if (app)
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

// A total may become known while the counts stand still: after 100 of -1 sent, 100 of 500 is
// ahead, but 90 sent is dropped.
bool isAhead(const HttpProgress &next, const std::optional<HttpProgress> &last)
{
    if (!last)
        return true;
    if (next.bytesSent < last->bytesSent || next.bytesReceived < last->bytesReceived)
        return false;
    return next != *last;
}

} // namespace

HttpExchange::HttpExchange(std::function<void(const HttpProgress &)> onProgress)
    : m_onProgress(std::move(onProgress))
{
}

bool HttpExchange::finish(HttpResult result, std::optional<HttpProgress> finalProgress)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return false;
        m_finished = true;
        m_result.emplace(std::move(result));
        m_finalProgress = finalProgress;
    }
    postToMainThread([self = shared_from_this()] { self->deliver(); });
    return true;
}

void HttpExchange::reportProgress(const HttpProgress &progress)
{
    if (!m_onProgress)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_latestProgress = progress;
        if (m_progressPosted || m_finished)
            return;
        m_progressPosted = true;
    }
    postToMainThread([self = shared_from_this()] { self->deliverProgress(); });
}

void HttpExchange::deliver()
{
    std::optional<HttpProgress> finalProgress;
    {
        std::lock_guard lock(m_mutex);
        finalProgress = m_finalProgress;
    }
    if (finalProgress)
        reportOnMainThread(*finalProgress);
    m_delivered = true;
    // Emptying m_waiter first keeps the awaiter's destructor, which may run inside resume(), from
    // taking a completed wait for an abandoned one and requesting a cancel.
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

void HttpExchange::deliverProgress()
{
    HttpProgress progress;
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the same lock as the copy, so counts stored afterwards post a new call
        // instead of going unseen.
        m_progressPosted = false;
        progress = m_latestProgress;
    }
    reportOnMainThread(progress);
}

void HttpExchange::reportOnMainThread(const HttpProgress &progress)
{
    // Nothing after the result or a cancel, and nothing that goes backwards.
    if (!m_onProgress || m_delivered || isCancelRequested() || !isAhead(progress, m_lastReported))
        return;
    m_lastReported = progress;
    m_onProgress(progress);
}

HttpExchange::Awaiter::~Awaiter()
{
    // A coroutine frame destroyed while it waited: nothing may resume it, and
    // the request it waited for has no one left to care.
    if (m_exchange && m_exchange->m_waiter) {
        m_exchange->m_waiter = {};
        m_exchange->requestCancel();
    }
}

HttpResult HttpExchange::Awaiter::await_resume()
{
    std::lock_guard lock(m_exchange->m_mutex);
    // Moves the result out, so an exchange can yield it to one await only.
    return std::move(*m_exchange->m_result);
}
