#pragma once

#include "session/transfermanifeststore.h"
#include "wire/transfermanifest.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class ConnectionState;

// The question after a connection: whether to resume a folder transfer that
// an earlier run left unfinished with the phone just connected.
//
// Strategy: each time the connection reports a new connection, the stored
// records are read (those another window runs under its lock are skipped)
// and the first unfinished one of the connected phone, by address and port,
// becomes the pending record and is asked about. Declining removes that
// record's file alone; putting the question away keeps the record pending,
// and its file stays until the resumed batch (InterruptedTransferResume) has
// moved every file. Nothing in a record is trusted here: the resume checks
// it before anything runs. Main thread only.
class InterruptedTransferOffer final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Where the records are; empty: the user's.
        QString manifestDirectory;
    };

    InterruptedTransferOffer(ConnectionState *connection, Options options,
                             QObject *parent = nullptr);

    const std::optional<TransferManifest> &pending() const { return m_pending; }
    // The question is up.
    bool isAsking() const { return m_isAsking; }

    // Looks for a record of the connected phone.
    void check();
    // The user declined to resume: the record is removed.
    void decline();
    // The user chose to resume, or put the question away: the question
    // closes, the record stays pending.
    void putAway();

Q_SIGNALS:
    void pendingChanged();
    void isAskingChanged();

private:
    void setPending(std::optional<TransferManifest> manifest);
    void setAsking(bool asking);

    QPointer<ConnectionState> m_connection;
    TransferManifestStore m_manifests;
    std::optional<TransferManifest> m_pending;
    bool m_isAsking = false;
};
