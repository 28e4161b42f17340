#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the machine itself does, as references beside the clients' figures.
namespace BenchPhysical {

// "--tcp-send FILE": listens on 127.0.0.1, prints its port, sends FILE to
// the first connection with sendfile and exits.
int tcpSend(const QStringList &arguments);

// "--tcp-receive PORT FILE": connects to 127.0.0.1:PORT and writes all it
// receives into FILE until the sender closes: plain loopback TCP into a file,
// the floor of any download on this machine.
int tcpReceive(const QStringList &arguments);

// One core's rate of `cipher` (an `openssl speed -evp` name) on `block`-byte
// blocks, in bytes per CPU second; nothing when openssl is missing or says
// something else.
std::optional<double> cipherRate(const QString &cipher, int block);

} // namespace BenchPhysical
