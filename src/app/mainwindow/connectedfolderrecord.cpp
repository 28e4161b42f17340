/*
 * Adds the connected phone's address, port and pinned fingerprint to a folder copy and hands it to
 * the FolderTransferRecord it owns. Both methods read the connection at the moment of the call, so
 * they must run while the batch's phone is still the connected one.
 */
#include "app/mainwindow/connectedfolderrecord.h"

#include "devices/pinnedcertdelegate.h"
#include "session/connection/connectionstate.h"
#include "transfer/interrupted/foldertransferrecord.h"

ConnectedFolderRecord::ConnectedFolderRecord(ConnectionState *connection,
                                             DirectTransferService *service, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_record(new FolderTransferRecord(service, {}, this))
{
}

void ConnectedFolderRecord::pullStarted(const QString &phoneFolder, const QString &localFolder)
{
    const auto &device = m_connection->connectedDevice();
    const std::shared_ptr<TransferClient> client = m_connection->transferClient();
    // Both are needed: the device gives address and port, the client the fingerprint.
    if (!device || !client)
        return;
    m_record->folderPullStarted(phoneFolder, localFolder, device->address, device->port,
                                client->tlsDelegate()->expectedFingerprint());
}

void ConnectedFolderRecord::pushStarted(const QString &localFolder, const QString &phoneFolder)
{
    const auto &device = m_connection->connectedDevice();
    const std::shared_ptr<TransferClient> client = m_connection->transferClient();
    if (!device || !client)
        return;
    // Source first, as for a pull, so here the local folder leads; both are strings, and a swap
    // would compile.
    m_record->folderPushStarted(localFolder, phoneFolder, device->address, device->port,
                                client->tlsDelegate()->expectedFingerprint());
}
