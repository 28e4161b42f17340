#pragma once

#include "benchsupport.h"

#include <QString>
#include <QStringList>

// A link like a home Wi-Fi between two network namespaces of the
// benchmark's own: the one this process runs in (the server's side, made
// fresh by `unshare -n` before it starts) and a second one for the client,
// held open by a child process. A veth pair joins them, with 10.213.0.1 on
// the server's side and 10.213.0.2 on the client's; a token bucket on each
// end holds either direction to the rate. Nothing here touches any other
// namespace: when this process and the child end, both namespaces and the
// link go with them, also after a crash or Ctrl-C.
class HomeLink
{
public:
    static constexpr const char *serverAddress = "10.213.0.1";
    static constexpr const char *clientAddress = "10.213.0.2";

    // Makes the client's namespace and the link; false with the failing
    // step in `error`.
    bool setUp(int megabitsPerSecond, QString *error);
    void tearDown() { m_clientSide.stop(); }

    // Packets lost on the way, at both ends. Where the kernel has netem,
    // `percent` of the packets at random; where it has not, the queue in
    // front of each end's rate shrinks to two segments, and TCP, which
    // keeps growing its window until packets are lost, loses them there
    // again and again (what an overrun home router does). `kind` says which.
    bool startLoss(double percent, QString *kind);
    // The packets lost since startLoss(), both ends together (-1 when the
    // count cannot be read); the link is as before.
    qint64 stopLoss();

    // What starts a command inside the client's namespace.
    QStringList inClient(const QStringList &argv) const;

private:
    Bench::Server m_clientSide;
};
