#pragma once

#include "devices/multicastservice.h"
#include "session/client/transferclient.h"

#include <QPointer>

#include <memory>
#include <optional>

class AppState;

// Makes the clients of a window's phones: a client for the address and port
// a phone announced, pinned to a fingerprint or to nothing, presenting this
// computer's certificate.
//
// Strategy: the given client options, with an unset identity taken from the
// application state's certificate manager at each call (without an
// application state, the client's own default). A client is deleted later,
// never at once: clients are let go from inside their own signals (a 403
// ends the connection while the request that saw it is still on the stack).
class PhoneClientFactory
{
public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;

    explicit PhoneClientFactory(TransferClient::Options options);

    void setAppState(AppState *appState);

    std::shared_ptr<TransferClient> make(const DiscoveredDevice &phone,
                                         std::optional<QString> expectedFingerprint) const;

private:
    const TransferClient::Options m_options;
    QPointer<AppState> m_appState;
};
