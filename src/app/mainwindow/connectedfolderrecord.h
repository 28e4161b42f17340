#pragma once

#include <QObject>
#include <QString>

class ConnectionState;
class DirectTransferService;
class FolderTransferRecord;

// Keeps the window's folder copies on record against the phone they run
// with: the connected phone's address and port and the fingerprint its
// client pins, so that only a later connection to that same phone offers to
// resume them. Without a connected phone and client nothing is recorded.
class ConnectedFolderRecord final : public QObject
{
    Q_OBJECT
public:
    ConnectedFolderRecord(ConnectionState *connection, DirectTransferService *service,
                          QObject *parent);

    // A batch just started copying the phone folder into the computer folder.
    void pullStarted(const QString &phoneFolder, const QString &localFolder);
    // A batch just started sending the computer folder into the phone folder.
    void pushStarted(const QString &localFolder, const QString &phoneFolder);

private:
    ConnectionState *m_connection;
    FolderTransferRecord *m_record;
};
