/*
 * Forwards TCP connections to a loopback port and passes bytes on, in either direction, only once
 * they have been held for a fixed time. relay() accepts in its own thread and hands each joined
 * pair to a detached thread running join(), which owns both sockets and closes them. A pair's two
 * Direction objects are used by that thread alone, so nothing is locked. In each round join()
 * sleeps until a socket is ready or a piece falls due, then reads, writes and passes on an end of
 * stream.
 */
#include "benchrelay.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace BenchRelay {

namespace {

// Bytes read at once, and the most a direction holds before it stops
// reading (the sender then meets TCP's own flow control).
constexpr size_t readSize = 256 * 1024;
// This also bounds the rate, since bytes wait here for the whole hold: 8 MiB per 20 ms is about
// 419 MB/s. It is checked before a read, so held can exceed it by up to one read.
constexpr size_t holdLimit = 8 * 1024 * 1024;

qint64 nowNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One direction of a joined pair: what came from `from`, each piece with the
// time it may leave for `to`.
struct Direction
{
    struct Piece
    {
        qint64 dueNs;
        std::vector<char> bytes;
        size_t sent = 0;
    };

    int from = -1;
    int to = -1;
    // Oldest first. The hold is the same for a whole pair, so due times do not decrease and
    // looking at the front is enough.
    std::deque<Piece> pieces;
    std::vector<char> scratch = std::vector<char>(readSize);
    size_t held = 0;
    bool ended = false;    // `from` has closed its sending side
    bool shutDown = false; // and all it sent has been passed on

    bool wantsRead() const { return !ended && held < holdLimit; }
    bool due(qint64 now) const { return !pieces.empty() && pieces.front().dueNs <= now; }

    // False when the connection is broken.
    bool read(qint64 now, qint64 holdNs)
    {
        const ssize_t n = ::recv(from, scratch.data(), scratch.size(), 0);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // The end is only noted here; pieces still waiting have to go out before finishIfDone()
        // passes it on.
        if (n == 0) {
            ended = true;
            return true;
        }
        held += size_t(n);
        pieces.push_back({now + holdNs, std::vector<char>(scratch.data(), scratch.data() + n)});
        return true;
    }

    bool write(qint64 now)
    {
        while (due(now)) {
            Piece &piece = pieces.front();
            // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the
            // process and every other pair with it.
            const ssize_t n = ::send(to, piece.bytes.data() + piece.sent,
                                     piece.bytes.size() - piece.sent, MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            piece.sent += size_t(n);
            held -= size_t(n);
            // If send() takes 600 of 1000 bytes, sent is 600 and the remaining 400 wait for a
            // later round.
            if (piece.sent < piece.bytes.size())
                return true;
            pieces.pop_front();
        }
        return true;
    }

    // Closes only the sending half, so the opposite direction can still finish.
    void finishIfDone()
    {
        if (ended && pieces.empty() && !shutDown) {
            ::shutdown(to, SHUT_WR);
            shutDown = true;
        }
    }
};

// Moves both directions until each side has closed, or either breaks.
void join(int client, int server, qint64 holdNs)
{
    // One thread serves both directions and must not block on either. TCP_NODELAY keeps small
    // pieces from being delayed beyond the hold.
    for (const int fd : {client, server}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    Direction up;
    up.from = client;
    up.to = server;
    Direction down;
    down.from = server;
    down.to = client;
    bool broken = false;
    while (!broken && !(up.shutDown && down.shutDown)) {
        const qint64 now = nowNs();
        qint64 waitNs = -1;
        for (const Direction *direction : {&up, &down}) {
            if (!direction->pieces.empty() && !direction->due(now)) {
                const qint64 left = direction->pieces.front().dueNs - now;
                waitNs = waitNs < 0 ? left : std::min(waitNs, left);
            }
        }
        pollfd fds[2] = {{client, 0, 0}, {server, 0, 0}};
        if (up.wantsRead())
            fds[0].events |= POLLIN;
        if (down.wantsRead())
            fds[1].events |= POLLIN;
        // Asked for only when something is due; otherwise an idle, writable socket would wake
        // ppoll() at once, again and again.
        if (up.due(now))
            fds[1].events |= POLLOUT;
        if (down.due(now))
            fds[0].events |= POLLOUT;
        timespec timeout = {time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
        // A waitNs of -1 means no piece is waiting for its time, so the null timeout sleeps until
        // a socket reports something.
        if (::ppoll(fds, 2, waitNs < 0 ? nullptr : &timeout, nullptr) < 0 && errno != EINTR)
            break;
        // Read again after the sleep, so that pieces which fell due meanwhile leave in this round.
        const qint64 then = nowNs();
        if ((fds[0].revents | fds[1].revents) & POLLERR)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP) && !up.ended)
            broken = broken || !up.read(then, holdNs);
        if (fds[1].revents & (POLLIN | POLLHUP) && !down.ended)
            broken = broken || !down.read(then, holdNs);
        broken = broken || !up.write(then) || !down.write(then);
        up.finishIfDone();
        down.finishIfDone();
    }
    ::close(client);
    ::close(server);
}

int connectToTarget(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

int relay(const QStringList &arguments)
{
    bool portOk = false;
    bool holdOk = false;
    const quint16 target = arguments.value(1).toUShort(&portOk);
    const double holdMs = arguments.value(2).toDouble(&holdOk);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    if (arguments.size() != 3 || !portOk || !holdOk || holdMs < 0 ||
        ::inet_pton(AF_INET, arguments.at(0).toLatin1().constData(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "--relay LISTEN_ADDRESS TARGET_PORT HOLD_MS\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("relay");
        return 1;
    }
    std::printf("%d\n", int(ntohs(address.sin_port)));
    std::fflush(stdout);
    // 2.5 ms become 2500000 ns. Each direction is held, so a round trip grows by twice the hold;
    // the TCP handshakes are not delayed.
    const qint64 holdNs = qint64(holdMs * 1e6);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // The end of standard input is the signal to stop, so the starter has to keep it open.
        // Bytes that arrive on it are read and dropped.
        if (fds[1].revents) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                return 0;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Connecting happens in the accepting thread, so the next client waits for it. If the
        // target refuses, only this client is dropped.
        const int server = connectToTarget(target);
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::thread(join, client, server, holdNs).detach();
    }
}

} // namespace BenchRelay
