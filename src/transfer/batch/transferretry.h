#pragma once

#include "session/client/transferclient.h"

#include <QPointer>
#include <QString>

#include <memory>

class ConnectionState;

// The client a retry of the failed items of a batch runs on.
//
// Strategy: a retry takes the client of the window's connection (the
// batch's own when no connection is set). When the phone connects again,
// the connection replaces its client, and the one the batch was given is
// left behind: it may point at an address the phone no longer answers at,
// and nobody watches it any more. The connection's client serves a retry
// only when it is pinned to the batch's phone: the items name that phone's
// files and folders. A batch that stopped because the phone refused this
// computer is not retried. Main thread only.
class TransferRetry final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    // The window's connection, kept weakly; unset: retries use the client
    // their batch was given.
    void setConnection(const ConnectionState *connection);

    // The client a retry runs on, or the warning that says why there is none.
    struct Choice
    {
        ClientPtr client;
        QString refusal;
    };
    // For a batch that last ran on `batchClient` (none: it never ran).
    Choice choose(const ClientPtr &batchClient, bool stoppedForTrust) const;

private:
    QPointer<const ConnectionState> m_connection;
};
