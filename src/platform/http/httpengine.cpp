/*
 * Runs HTTP requests on one thread of its own, which drives a libcurl multi handle. Callers queue
 * an exchange with its request under the mutex and wake the thread through an eventfd; the thread
 * starts, watches and ends the transfers and reports through the exchange. Once it runs, the multi
 * handle, the transfers and the spare handles belong to that thread alone and need no lock.
 * Closing sets a flag, wakes the thread and joins it; work still queued or running ends as
 * cancelled.
 */
#include "platform/http/httpengine.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace {

void initialiseCurlOnce()
{
    // Before any network thread exists: libcurl's global set-up is not
    // guaranteed to be thread-safe.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
}

// As many as requests usually run at once on one session.
constexpr size_t maxSpareHandles = 4;

} // namespace

HttpEngine::HttpEngine(Settings settings)
    : m_settings(std::move(settings))
{
    initialiseCurlOnce();
    m_multi = curl_multi_init();
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, since run() uses the multi handle and the eventfd straight away.
    m_thread = std::thread([this] { run(); });
}

HttpEngine::~HttpEngine()
{
    // Comes before the eventfd is closed, because the thread polls and reads that descriptor until
    // it ends.
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// The caller holds m_mutex. Each write adds to the eventfd's counter, so several wake-ups before
// the next read merge into one.
void HttpEngine::wakeLocked()
{
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
}

void HttpEngine::submit(std::shared_ptr<HttpExchange> exchange, HttpRequest request)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closing) {
            // A queue that already held requests has a wake-up on its way
            // (the thread empties the queue only after waking), and every
            // wake-up the thread does not need costs it a pass of its loop.
            const bool wasEmpty = m_incoming.empty();
            m_incoming.emplace_back(std::move(exchange), std::move(request));
            if (wasEmpty)
                wakeLocked();
            return;
        }
    }
    // Reached only when closing. The exchange has not been moved from on this path, and the lock
    // is already released.
    exchange->finish(UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed));
}

// Cuts the poll short, so that sweep() can see a cancel request without waiting for the poll to
// time out.
void HttpEngine::wake()
{
    std::lock_guard lock(m_mutex);
    if (!m_closing)
        wakeLocked();
}

void HttpEngine::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        m_closing = true;
        wakeLocked();
    }
    // Joined outside the lock, since run() needs the mutex to see the flag and again to empty the
    // queue.
    if (m_thread.joinable())
        m_thread.join();
}

void HttpEngine::run()
{
    pthread_setname_np(pthread_self(), "http");
    if (!m_multi || m_wakeFd < 0) {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    // Each pass starts new requests, lets libcurl work, collects what ended, applies cancels and
    // timeouts, then sleeps until there is network activity, a wake-up or a deadline.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closing)
                break;
        }
        startIncoming();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        // Goes before sweep(), so a transfer that completed in this pass reports its own result
        // and not a timeout or a cancel.
        collectFinished();
        sweep(HttpTransfer::Clock::now());
        // Our own eventfd rather than libcurl's wake-up: one read empties it.
        curl_waitfd wake = {m_wakeFd, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(m_multi, &wake, 1, waitMilliseconds(HttpTransfer::Clock::now()), nullptr);
        // The counter is emptied before the next pass takes the queue. A request added before that
        // swap is picked up by it; one added after finds the queue empty and sends a new wake-up.
        if (wake.revents) {
            quint64 count = 0;
            [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
        }
    }

    const UrlError closed(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed);
    // libcurl wants an easy handle out of the multi handle before either is cleaned up, which
    // fixes the order of these steps.
    for (auto &transfer : m_transfers) {
        curl_multi_remove_handle(m_multi, transfer->easy());
        transfer->exchange().finish(closed);
    }
    m_transfers.clear();
    for (CURL *easy : m_spareHandles)
        curl_easy_cleanup(easy);
    m_spareHandles.clear();
    {
        // These requests arrived after the last startIncoming(). Later calls of submit() see
        // m_closing and finish their exchange themselves.
        std::lock_guard lock(m_mutex);
        for (auto &[exchange, request] : m_incoming)
            exchange->finish(closed);
        m_incoming.clear();
    }
    if (m_multi)
        curl_multi_cleanup(m_multi);
    m_multi = nullptr;
}

void HttpEngine::startIncoming()
{
    std::vector<std::pair<std::shared_ptr<HttpExchange>, HttpRequest>> incoming;
    {
        std::lock_guard lock(m_mutex);
        // The swap keeps the lock short while transfers are prepared, and leaves an empty queue,
        // so the next submit() sends a wake-up.
        incoming.swap(m_incoming);
    }
    for (auto &[exchange, request] : incoming) {
        // Cancelled while still queued, so no transfer is made for it.
        if (exchange->isCancelRequested()) {
            exchange->finish(UrlError(UrlErrorCode::cancelled, UrlErrorReason::userCancelled));
            continue;
        }
        auto transfer =
            std::make_unique<HttpTransfer>(exchange, std::move(request), m_settings.transfer);
        CURL *spare = nullptr;
        if (!m_spareHandles.empty()) {
            spare = m_spareHandles.back();
            m_spareHandles.pop_back();
        }
        if (const std::optional<UrlError> error = transfer->prepare(spare)) {
            exchange->finish(*error);
            continue;
        }
        if (curl_multi_add_handle(m_multi, transfer->easy()) != CURLM_OK) {
            exchange->finish(UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                                      QStringLiteral("cannot start the transfer")));
            continue;
        }
        // Only transfers that libcurl has accepted get into m_transfers, so whoever takes one out
        // also has to remove its handle from the multi handle.
        m_transfers.push_back(std::move(transfer));
    }
}

void HttpEngine::collectFinished()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpTransfer *transfer = nullptr;
        // The private pointer leads from libcurl's handle back to the transfer that owns it.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer)
            finish(transfer, message->data.result);
    }
}

void HttpEngine::sweep(HttpTransfer::Clock::time_point now)
{
    // Ended transfers are gathered first, because finish() erases from m_transfers and would upset
    // the loop over it.
    std::vector<HttpTransfer *> ended;
    for (const auto &transfer : m_transfers) {
        // The first match wins: a cancel goes before the timeouts, then idle, request and reply in
        // that order. A timeout of zero is switched off.
        if (transfer->exchange().isCancelRequested()) {
            ended.push_back(transfer.get());
        } else if (m_settings.idleTimeout.count() > 0 &&
                   now - transfer->lastActivity() >= m_settings.idleTimeout) {
            transfer->fail(UrlError(UrlErrorCode::timedOut, UrlErrorReason::idleTimeout));
            ended.push_back(transfer.get());
        } else if (m_settings.requestTimeout.count() > 0 &&
                   now - transfer->startedAt() >= m_settings.requestTimeout) {
            transfer->fail(UrlError(UrlErrorCode::timedOut, UrlErrorReason::requestTimeout));
            ended.push_back(transfer.get());
        } else if (const std::optional<HttpTransfer::Clock::time_point> since =
                       transfer->awaitingReplySince();
                   m_settings.replyTimeout.count() > 0 && since &&
                   now - *since >= m_settings.replyTimeout) {
            transfer->fail(UrlError(UrlErrorCode::timedOut, UrlErrorReason::replyTimeout));
            ended.push_back(transfer.get());
        }
    }
    for (HttpTransfer *transfer : ended)
        finish(transfer, CURLE_ABORTED_BY_CALLBACK);
}

int HttpEngine::waitMilliseconds(HttpTransfer::Clock::time_point now) const
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The upper bound: with no nearer deadline the thread still makes a pass about once a second.
    milliseconds wait(1000);
    for (const auto &transfer : m_transfers) {
        // The cast drops the fraction of a millisecond, and the added one keeps the poll from
        // returning just before the deadline: with 400.6 ms left, the wait is 401 ms.
        if (m_settings.idleTimeout.count() > 0)
            wait = std::min(wait, duration_cast<milliseconds>(transfer->lastActivity() +
                                                              m_settings.idleTimeout - now) +
                                      milliseconds(1));
        if (m_settings.requestTimeout.count() > 0)
            wait = std::min(wait, duration_cast<milliseconds>(transfer->startedAt() +
                                                              m_settings.requestTimeout - now) +
                                      milliseconds(1));
        const std::optional<HttpTransfer::Clock::time_point> since = transfer->awaitingReplySince();
        if (m_settings.replyTimeout.count() > 0 && since)
            wait =
                std::min(wait, duration_cast<milliseconds>(*since + m_settings.replyTimeout - now) +
                                   milliseconds(1));
    }
    // A deadline that has passed since sweep() gives a negative wait; zero makes the poll return
    // at once, and the next pass ends the transfer.
    return int(std::max<qint64>(0, wait.count()));
}

void HttpEngine::finish(HttpTransfer *transfer, CURLcode code)
{
    // Compares pointers without following them, so a transfer no longer in the list is simply
    // ignored.
    auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                           [transfer](const auto &held) { return held.get() == transfer; });
    if (it == m_transfers.end())
        return;
    // Held here from now on, so the transfer stays alive after leaving the list until its exchange
    // has the result.
    std::unique_ptr<HttpTransfer> owned = std::move(*it);
    m_transfers.erase(it);
    curl_multi_remove_handle(m_multi, owned->easy());
    // The file is closed (inside outcome) before the caller can see the result.
    HttpResult result = owned->outcome(code);
    std::optional<HttpProgress> finalProgress;
    if (result.ok())
        finalProgress = owned->finalProgress();
    // The connection stays in the multi handle's pool either way; the handle
    // keeps nothing of this request once reset (options, headers, callbacks).
    if (CURL *easy = owned->releaseEasy()) {
        // Up to four handles wait here for startIncoming(); a fifth is freed.
        if (m_spareHandles.size() < maxSpareHandles) {
            curl_easy_reset(easy);
            m_spareHandles.push_back(easy);
        } else {
            curl_easy_cleanup(easy);
        }
    }
    // Reported last, when the transfer has left the list and its handle has been dealt with.
    owned->exchange().finish(std::move(result), finalProgress);
}
