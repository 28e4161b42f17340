#pragma once

#include "platform/http/httpexchange.h"
#include "platform/http/httprequest.h"
#include "platform/http/httptransfer.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The network thread of one HttpSession: a libcurl multi handle, its pool of
// connections, and every request in flight on it.
//
// The main thread hands requests over through a locked queue and wakes the
// thread (once for requests queued together); the thread runs them, enforces
// the idle, whole-request and reply limits itself (to the millisecond, which
// libcurl's low-speed limit cannot) and finishes each exchange once. Closing
// finishes whatever is still queued or running as "cancelled" (session
// closed) and drops every connection, so a rebuilt session starts with fresh
// handshakes.
class HttpEngine
{
public:
    struct Settings
    {
        HttpTransfer::Settings transfer;
        std::chrono::milliseconds idleTimeout{0};    // 0: none
        std::chrono::milliseconds requestTimeout{0}; // 0: none
        std::chrono::milliseconds replyTimeout{0};   // 0: none; see HttpSession::Config
    };

    explicit HttpEngine(Settings settings);
    ~HttpEngine();
    HttpEngine(const HttpEngine &) = delete;
    HttpEngine &operator=(const HttpEngine &) = delete;

    // Any thread. After close() the exchange is finished at once as cancelled.
    void submit(std::shared_ptr<HttpExchange> exchange, HttpRequest request);
    // Any thread: makes the network thread look at cancel requests now.
    void wake();
    // Finishes every request and joins the thread; idempotent.
    void close();

private:
    void run();
    void startIncoming();
    void collectFinished();
    void sweep(HttpTransfer::Clock::time_point now);
    int waitMilliseconds(HttpTransfer::Clock::time_point now) const;
    void finish(HttpTransfer *transfer, CURLcode code);
    void wakeLocked(); // any thread, under m_mutex

    Settings m_settings;
    CURLM *m_multi = nullptr;

    std::mutex m_mutex;
    std::vector<std::pair<std::shared_ptr<HttpExchange>, HttpRequest>> m_incoming;
    bool m_closing = false;
    int m_wakeFd = -1; // the network thread sleeps on it with the sockets
    std::thread m_thread;

    // Network thread only.
    std::vector<std::unique_ptr<HttpTransfer>> m_transfers;
    // Easy handles of finished requests, reset to no options, for the next
    // ones: setting one up anew for every request cost more than the request.
    std::vector<CURL *> m_spareHandles;
};
