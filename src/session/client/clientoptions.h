#pragma once

#include "foundation/applogger.h"
#include "platform/tls/sslutil.h"
#include "session/client/clientsessions.h"

#include <functional>
#include <optional>

// What a phone client is made with.
//
// Strategy: any field may stay unset; completed() fills the identity and the
// network log from the process's shared parts (the certificate manager, the
// network logger), so production code gives nothing and a test gives its own.
struct ClientOptions
{
    // The computer's identity presented to the phone; unset: the shared
    // certificate manager's (none when it has none).
    std::function<std::optional<Ssl::TlsIdentity>()> identity;
    // Receivers of the network and security log lines; unset: the shared loggers.
    LogFunction networkLog;
    LogFunction securityLog;
    ClientSessions::Timeouts timeouts;
    // Bytes asked for by each Range request of a download.
    qint64 downloadChunkSize = 4 * 1024 * 1024;

    // These options with the identity and the network log filled in where unset.
    ClientOptions completed() const;
};
