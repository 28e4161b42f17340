#pragma once

#include "platform/http/httprequest.h"
#include "platform/http/httpresponse.h"

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The state one request shares between the awaiting coroutine (main thread)
// and the session's network thread.
//
// The network thread finishes the exchange once, with a result; the first
// finish wins. The awaiting coroutine is then resumed from a queued call on
// the main thread, never inside the finishing call, so neither a network
// callback nor a cancel ever runs the caller's code in its middle. Progress
// travels the same way: the network thread posts at most one report at a
// time and the main thread reads the latest counts when it runs. The final
// counts ride with the result, so a finished request costs the main thread
// one wake-up, not two.
class HttpExchange : public std::enable_shared_from_this<HttpExchange>
{
public:
    explicit HttpExchange(std::function<void(const HttpProgress &)> onProgress);

    // Any thread. Asks the network thread to stop this request; the result
    // (cancelled) arrives through finish() like any other.
    void requestCancel() { m_cancelRequested.store(true, std::memory_order_release); }
    bool isCancelRequested() const { return m_cancelRequested.load(std::memory_order_acquire); }

    // Any thread. False when the exchange was already finished. The final
    // counts, if given, are reported (unless cancelled) just before the result.
    bool finish(HttpResult result, std::optional<HttpProgress> finalProgress = std::nullopt);
    // Network thread: the latest counts; posted to the main thread unless a
    // report is already on its way.
    void reportProgress(const HttpProgress &progress);

    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<HttpExchange> exchange)
            : m_exchange(std::move(exchange))
        {
        }
        Awaiter(Awaiter &&) noexcept = default;
        Awaiter(const Awaiter &) = delete;
        ~Awaiter();

        bool await_ready() const { return m_exchange->m_delivered; }
        void await_suspend(std::coroutine_handle<> handle) { m_exchange->m_waiter = handle; }
        HttpResult await_resume();

    private:
        std::shared_ptr<HttpExchange> m_exchange;
    };
    Awaiter operator co_await() { return Awaiter(shared_from_this()); }

private:
    void deliver();         // main thread, from the queued call
    void deliverProgress(); // main thread, from the queued call
    void reportOnMainThread(const HttpProgress &progress);

    std::atomic<bool> m_cancelRequested{false};

    std::mutex m_mutex;
    std::optional<HttpResult> m_result;
    std::optional<HttpProgress> m_finalProgress;
    bool m_finished = false;
    HttpProgress m_latestProgress;
    bool m_progressPosted = false;

    // Main thread only.
    std::function<void(const HttpProgress &)> m_onProgress;
    std::optional<HttpProgress> m_lastReported;
    bool m_delivered = false;
    std::coroutine_handle<> m_waiter;
};
