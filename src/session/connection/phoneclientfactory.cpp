/*
 * Builds a client from the stored options and one phone's address. Each call works on its own copy
 * of the options, so an identity filled in for one client does not stay for the next. The deleter
 * uses deleteLater(), which frees the client once control is back in the event loop.
 */
#include "session/connection/phoneclientfactory.h"

#include "devices/appstate.h"
#include "devices/certificatemanager.h"

PhoneClientFactory::PhoneClientFactory(TransferClient::Options options)
    : m_options(std::move(options))
{
}

void PhoneClientFactory::setAppState(AppState *appState)
{
    m_appState = appState;
}

std::shared_ptr<TransferClient>
PhoneClientFactory::make(const DiscoveredDevice &phone,
                         std::optional<QString> expectedFingerprint) const
{
    TransferClient::Options options = m_options;
    if (!options.identity && m_appState) {
        CertificateManager::IdentityResult result = m_appState->certificateManager().identity();
        // Stays empty when the certificate manager reports a failure; the provider below then
        // yields no identity.
        std::optional<Ssl::TlsIdentity> identity;
        if (result.ok())
            identity = std::move(result.identity);
        options.identity = [identity] { return identity; };
    }
    const QString baseUrl =
        QStringLiteral("https://") + phone.address + QLatin1Char(':') + QString::number(phone.port);
    return std::shared_ptr<TransferClient>(
        new TransferClient(baseUrl, std::move(expectedFingerprint), std::move(options)),
        [](TransferClient *client) { client->deleteLater(); });
}
