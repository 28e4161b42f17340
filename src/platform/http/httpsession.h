#pragma once

#include "platform/async/cancellation.h"
#include "platform/http/httprequest.h"
#include "platform/http/httpresponse.h"
#include "platform/http/httptlspolicy.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class HttpEngine;

// An HTTPS client session with its own pool of connections, in the manner of
// a URL session: requests sent on it reuse its connections; closing it (or
// destroying it) ends every request still running with "cancelled" (reason
// sessionClosed) and drops the connections, so a session made anew starts
// with full handshakes.
//
// Strategy: all socket work and every body byte stay on the session's own
// network thread (libcurl's multi interface; see HttpEngine). The main thread
// only describes requests and awaits results:
//
//     HttpRequest request = HttpRequest::get(url);
//     request.target = HttpResponseTarget::file(partPath, offset);
//     const HttpResult result = co_await session.send(std::move(request), token);
//     if (!result.ok()) ... result.error() ...
//
// The awaiting coroutine is resumed from a queued call on the main thread,
// also after a cancel (which only asks the network thread to stop: the
// result follows once the request's file is closed). The coroutine does not
// touch the session after it resumes, so the session may be closed or
// replaced while requests are in flight.
//
// TLS: every connection asks the session's HttpTlsPolicy what to present and
// whether to accept the server; TLS sessions are never resumed, so every new
// connection is a full, checked handshake. No proxy, no redirects, https only.
//
// Time-outs are the session's: connecting (TCP and TLS), idle (no byte moved
// in either direction), the whole request, and the whole reply once the
// request is sent; each ends the request with "timed out" and its own reason.
//
// Main thread only.
class HttpSession
{
public:
    struct Config
    {
        // Null refuses every server: there is no trust without a policy.
        std::shared_ptr<const HttpTlsPolicy> tls;
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)}; // 0: none
        std::chrono::milliseconds requestTimeout{0};                     // 0: none
        // The reply, from the moment the last byte of the request body is
        // sent (or the reply begins, if that comes first; for a request
        // without a body, from its start) to its end. The idle limit alone
        // lets a server that sends a header line now and then hold a request
        // for good; this bounds it without bounding the time a long body
        // takes to go out. 0: none.
        std::chrono::milliseconds replyTimeout{0};
        // Least time between two progress reports of a request.
        std::chrono::milliseconds progressInterval{100};
        long receiveBufferSize = 512 * 1024;
        long sendBufferSize = 2 * 1024 * 1024;
        // A file target's body is gathered and written in pieces of up to
        // this many bytes rather than one write per TLS record (16 KiB).
        // Chosen by measuring 1 GiB downloads: larger writes make the page
        // cache take larger blocks of memory, which cost more than the
        // calls they save once memory is fragmented (4 MiB took three times
        // the system time, 256 KiB varied from a gain to a loss).
        qint64 fileWriteBufferSize = 64 * 1024;
    };

    explicit HttpSession(Config config);
    ~HttpSession();
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    // Sends one request and waits for its whole reply. An invalid request
    // fails at once with "bad URL" (reason invalidRequest) and sends nothing.
    // Cancelling the token ends the request with "cancelled" (userCancelled).
    QCoro::Task<HttpResult> send(HttpRequest request, CancellationToken token = {});

    // Ends every request and drops the connections; later sends fail with
    // "cancelled" (sessionClosed). Idempotent; the destructor calls it.
    void close();
    bool isClosed() const { return m_closed; }
    const Config &config() const { return m_config; }

private:
    Config m_config;
    std::shared_ptr<HttpEngine> m_engine;
    bool m_closed = false;
};
