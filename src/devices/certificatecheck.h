#pragma once

#include "platform/async/cancellation.h"
#include "platform/tls/sslutil.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// Whether the phone at an address and port holds the certificate with a given
// fingerprint.
//
// Strategy: one request for the phone's information over a session of its
// own, pinned to that fingerprint. The session's handshake is a full one
// (never resumed), so a reply at all, whatever its status, proves that the
// server holds the certificate's private key; any other certificate ends the
// handshake before a byte of HTTP is sent. The caller decides what a claim
// that fails means; nothing is logged here, as claims come from anyone on the
// network.
//
// Main thread only.
namespace CertificateCheck {

struct Options
{
    // Presented when the phone asks for a client certificate.
    std::optional<Ssl::TlsIdentity> identity;
    // For the whole exchange, connecting included.
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

QCoro::Task<bool> holdsCertificate(QString address, int port, QString fingerprint, Options options,
                                   CancellationToken token = {});

} // namespace CertificateCheck
