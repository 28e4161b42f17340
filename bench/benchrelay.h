#pragma once

#include <QStringList>

// The delay of a home network, made by the benchmark itself: the kernel here
// has no qdisc that holds packets back, so a relay in user space stands
// between the client and the server.
namespace BenchRelay {

// "--relay LISTEN_ADDRESS TARGET_PORT HOLD_MS": listens on LISTEN_ADDRESS (an
// IPv4 address of this network namespace, port chosen by the system) and
// prints the port. Every connection it accepts is joined to
// 127.0.0.1:TARGET_PORT, and the bytes of each direction are held for
// HOLD_MS milliseconds after they arrive before they are passed on, so a
// request and its answer wait twice that: the round trip. It runs until its
// standard input closes.
int relay(const QStringList &arguments);

} // namespace BenchRelay
