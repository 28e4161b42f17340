#pragma once

#include "session/client/transferclient.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class ConnectionState;

// What a retry of the failed items of the last batch runs with: what that
// batch was given (its destination, or its local files and phone folder),
// and the client it runs on.
//
// Strategy: every start remembers what it was given; a retry takes the
// client of the window's connection (the batch's own when no connection is
// set). When the phone connects again, the connection replaces its client,
// and the one the batch was given is left behind: it may point at an address
// the phone no longer answers at, and nobody watches it any more. The
// connection's client serves a retry only when it is pinned to the batch's
// phone: the items name that phone's files and folders. A batch that stopped
// because the phone refused this computer is not retried. Main thread only.
class TransferRetry final
{
public:
    using ClientPtr = std::shared_ptr<TransferClient>;

    void rememberDownload(ClientPtr client, QByteArray destination);
    void rememberUpload(ClientPtr client, QList<QByteArray> localPaths, QString remoteDestDir);
    // The window's connection, kept weakly; unset: retries use the client
    // their batch was given.
    void setConnection(const ConnectionState *connection);

    // The client the last start or retry runs on; nothing before a start.
    const ClientPtr &client() const { return m_client; }

    // The client a retry runs on, or the warning that says why there is none.
    struct Choice
    {
        ClientPtr client;
        QString refusal;
    };
    Choice choose(bool stoppedForTrust) const;
    // The retry runs on `client` from now on (a cancel ends it there).
    void runOn(ClientPtr client) { m_client = std::move(client); }

    const std::optional<QByteArray> &downloadDestination() const { return m_downloadDestination; }
    const std::optional<QList<QByteArray>> &uploadLocalPaths() const { return m_uploadLocalPaths; }
    const std::optional<QString> &uploadRemoteDestDir() const { return m_uploadRemoteDestDir; }

private:
    ClientPtr m_client;
    QPointer<const ConnectionState> m_connection;
    std::optional<QByteArray> m_downloadDestination;
    std::optional<QList<QByteArray>> m_uploadLocalPaths;
    std::optional<QString> m_uploadRemoteDestDir;
};
