#pragma once

#include <QString>

// Multicast tests must never put a datagram on the machine's real network.
// enter() moves the calling thread, and every thread and socket it creates
// afterwards, into a fresh network namespace of its own whose only interface
// is loopback: brought up, marked multicast-capable, with 224.0.0.0/4 routed
// to it. Needs root, or unprivileged user namespaces while the process still
// has one thread: call it before main() (from a static initialiser) to keep
// that way open. Each test process gets its own namespace, so tests running
// in parallel can all use the same port.
namespace PrivateNetwork {

// Empty on success (also when already inside), otherwise why it could not.
QString enter();

// Empty when the calling thread sits in a network namespace that cannot reach
// any network but this machine's loopback, otherwise why not: it is the
// namespace the process started in (when enter() was called) or the init
// process's (when that can be read), or an interface other than loopback is
// visible. Anything that starts the program or discovery checks this first;
// a child process inherits the namespace of the thread that starts it.
QString whyNotInside();

} // namespace PrivateNetwork
