#pragma once

#include <QString>

// The six-digit code both sides show during pairing. It is computed from the
// two certificate fingerprints each side saw in the TLS handshake, so a
// device in the middle, which must present a certificate of its own to each
// side, makes the two screens disagree. The code is a comparison aid, not a
// secret: it needs no key and is the same in either argument order.
namespace PairingCode {

// SHA-256 of "<lower>|<higher>" (the fingerprints in plain text order, as
// UTF-8), its first four bytes as a big-endian unsigned number, modulo
// 1000000, written with leading zeros: always exactly six digits.
QString sasPin(const QString &fingerprintA, const QString &fingerprintB);

} // namespace PairingCode
