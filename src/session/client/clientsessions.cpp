#include "session/client/clientsessions.h"

#include "devices/pinnedcertdelegate.h"

ClientSessions::ClientSessions(std::shared_ptr<PinnedCertDelegate> tls, Timeouts timeouts)
    : m_tls(std::move(tls))
    , m_timeouts(timeouts)
    , m_request(makeRequestSession())
    , m_heartbeat(makeHeartbeatSession())
{
}

ClientSessions::~ClientSessions() = default;

std::unique_ptr<HttpSession> ClientSessions::makeRequestSession() const
{
    HttpSession::Config config;
    config.tls = m_tls;
    config.connectTimeout = m_timeouts.requestIdle;
    config.idleTimeout = m_timeouts.requestIdle;
    config.requestTimeout = m_timeouts.requestLimit;
    return std::make_unique<HttpSession>(config);
}

std::unique_ptr<HttpSession> ClientSessions::makeHeartbeatSession() const
{
    HttpSession::Config config;
    config.tls = m_tls;
    config.connectTimeout = m_timeouts.heartbeatLimit;
    config.idleTimeout = m_timeouts.heartbeatLimit;
    config.requestTimeout = m_timeouts.heartbeatLimit;
    return std::make_unique<HttpSession>(config);
}

HttpSession &ClientSessions::upload()
{
    if (!m_upload) {
        HttpSession::Config config;
        config.tls = m_tls;
        // Connecting is bounded as for any other request: a phone that does
        // not take a connection is not busy, it is gone.
        config.connectTimeout = m_timeouts.requestIdle;
        config.idleTimeout = m_timeouts.uploadIdle;
        config.replyTimeout = m_timeouts.uploadReplyLimit;
        m_upload = std::make_unique<HttpSession>(config);
    }
    return *m_upload;
}

void ClientSessions::rebuild()
{
    // Closing first: the requests in flight end as cancelled before the new
    // sessions exist, so none of them can land on a new connection.
    m_request->close();
    m_heartbeat->close();
    m_request = makeRequestSession();
    m_heartbeat = makeHeartbeatSession();
}
