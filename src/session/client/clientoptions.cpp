/*
 * Completes a copy of the client options, so the caller's own object keeps its unset fields.
 */
#include "session/client/clientoptions.h"

#include "devices/certificatemanager.h"

namespace {

std::optional<Ssl::TlsIdentity> sharedIdentity()
{
    CertificateManager::IdentityResult result = CertificateManager::shared().identity();
    if (!result.ok())
        return std::nullopt;
    return std::move(result.identity);
}

} // namespace

ClientOptions ClientOptions::completed() const
{
    ClientOptions options = *this;
    // The function is stored, not its result: the certificate manager is asked at each call of
    // identity.
    if (!options.identity)
        options.identity = sharedIdentity;
    if (!options.networkLog)
        options.networkLog = logFunction(AppLogger::network());
    return options;
}
