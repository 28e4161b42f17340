#pragma once

#include "platform/http/httpsession.h"

#include <chrono>
#include <memory>

class PinnedCertDelegate;

// The HTTP sessions of one phone client, all under one TLS policy.
//
// Strategy: the three sessions share one PinnedCertDelegate, so the mode the
// client was made in (observe, or pinned to one fingerprint) holds for every
// request it ever sends. The request session carries everything but the
// heartbeat, which has a session of its own with a short limit so it never
// waits behind a listing; the upload session is made on first use and never
// rebuilt. rebuild() closes the request and heartbeat sessions (their
// requests end as cancelled) and makes them anew, so the next request starts
// with a fresh handshake.
class ClientSessions
{
public:
    struct Timeouts
    {
        // Request session: no byte in either direction for this long (and
        // connecting, TLS included), or the whole request for requestLimit.
        std::chrono::milliseconds requestIdle{std::chrono::milliseconds(10000)};
        std::chrono::milliseconds requestLimit{std::chrono::milliseconds(300000)};
        // Heartbeat session: connecting, idle and whole request alike; shorter
        // than the heartbeat period.
        std::chrono::milliseconds heartbeatLimit{std::chrono::milliseconds(1500)};
        // Upload session: no byte in either direction for this long. A phone
        // may need many seconds after the last byte of a large file before
        // it answers (it writes the file out first).
        std::chrono::milliseconds uploadIdle{std::chrono::milliseconds(60000)};
        // Upload session: the whole reply, once the body is sent. Header
        // lines that come now and then keep the idle clock going; this ends
        // such an answer all the same.
        std::chrono::milliseconds uploadReplyLimit{std::chrono::milliseconds(300000)};
    };

    ClientSessions(std::shared_ptr<PinnedCertDelegate> tls, Timeouts timeouts);
    ~ClientSessions();

    const std::shared_ptr<PinnedCertDelegate> &tls() const { return m_tls; }

    // The sessions as they are at this moment. A request takes its session
    // when it starts and keeps it, so a rebuild in the meantime only ends it.
    HttpSession &request() { return *m_request; }
    HttpSession &heartbeat() { return *m_heartbeat; }
    // Made on first use with the upload time-outs; never rebuilt.
    HttpSession &upload();

    // Closes the request and heartbeat sessions (their requests end with
    // -999) and makes them anew.
    void rebuild();

private:
    std::unique_ptr<HttpSession> makeRequestSession() const;
    std::unique_ptr<HttpSession> makeHeartbeatSession() const;

    const std::shared_ptr<PinnedCertDelegate> m_tls;
    const Timeouts m_timeouts;
    std::unique_ptr<HttpSession> m_request;
    std::unique_ptr<HttpSession> m_heartbeat;
    std::unique_ptr<HttpSession> m_upload;
};
