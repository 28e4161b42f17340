#pragma once

#include <QObject>

class TransferClient;

// The process-wide relay of what a client learns about its phone's trust:
// every client that gets HTTP 403 on a request that handles it, or whose
// pinned handshake meets another certificate, reports itself here. Observers
// compare the client with their own, so a 403 answered to a short-lived
// client (another phone's version probe, say) never ends the connection of
// the connected phone. Main thread only.
class TransferClientNotifications : public QObject
{
    Q_OBJECT

public:
    static TransferClientNotifications &instance();

Q_SIGNALS:
    // The phone behind `client` no longer trusts this computer. Delivered
    // directly: an observer that lets the client go must use deleteLater().
    void trustRevoked(TransferClient *client);
    // `client` is pinned and met another certificate at the phone's address.
    // Delivered directly, as trustRevoked.
    void pinMismatchDetected(TransferClient *client);

private:
    TransferClientNotifications() = default;
};
