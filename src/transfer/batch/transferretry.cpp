#include "transfer/batch/transferretry.h"

#include "session/connection/connectionstate.h"
#include "transfer/batch/transferfailure.h"

void TransferRetry::setConnection(const ConnectionState *connection)
{
    m_connection = connection;
}

TransferRetry::Choice TransferRetry::choose(const ClientPtr &batchClient,
                                            bool stoppedForTrust) const
{
    ClientPtr client = batchClient;
    if (client && m_connection) {
        client = m_connection->isConnected() ? m_connection->transferClient() : nullptr;
        if (client &&
            TransferFailure::phoneIdentity(*client) != TransferFailure::phoneIdentity(*batchClient)) {
            // Another phone's client would fetch its files under the names of this one's.
            return {nullptr,
                    QStringLiteral("retryFailed — the connected phone is not the batch's")};
        }
    }
    if (!client)
        return {nullptr, QStringLiteral("retryFailed — no captured client context")};
    if (stoppedForTrust) {
        // Every request would meet the same refusal; pairing again comes first.
        return {nullptr, QStringLiteral("retryFailed — the phone refused this computer")};
    }
    return {std::move(client), {}};
}
