#pragma once

#include "devices/deviceannouncement.h"
#include "foundation/applogger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The UDP side of discovery: one socket on the group's port, a thread that
// receives and a thread that announces.
//
// Strategy: the socket is bound to the group's port (shared with other
// programs through SO_REUSEADDR/SO_REUSEPORT) and joins the group on every
// interface that carries multicast. The receive thread waits in poll() on
// the socket and on an eventfd, drops cut datagrams and hands each whole one
// to its callback; the announcement thread sends the first announcement at
// once and a fresh one on every interval, calling its tick callback first.
// Both callbacks run on those threads. The destructor wakes and joins both
// threads, so it never waits for a datagram or a tick.
class MulticastChannel
{
public:
    // One IPv4 address of one network interface, with the interface's flags.
    struct InterfaceAddress
    {
        QString name;
        QString address; // dotted IPv4
        bool isUp = false;
        bool supportsMulticast = false;
        bool isLoopback = false;
    };
    using InterfaceLister = std::function<QList<InterfaceAddress>()>;

    struct Options
    {
        QString group;
        quint16 port = 0;
        std::chrono::milliseconds announceInterval{5000};
        // Called from the announcement thread too; must be thread-safe.
        InterfaceLister listInterfaces;
        // The opening's log lines, on the thread that calls open().
        LogFunction log;
    };

    static constexpr qsizetype receiveBufferSize = 4096;

    // A whole datagram and the sender's dotted IPv4 address; receive thread.
    using Received = std::function<void(const QByteArray &datagram, const QString &sender)>;
    // Before each announcement after the first; announcement thread.
    using Tick = std::function<void()>;

    explicit MulticastChannel(Options options);
    ~MulticastChannel();
    MulticastChannel(const MulticastChannel &) = delete;
    MulticastChannel &operator=(const MulticastChannel &) = delete;

    // Makes and binds the socket and joins the group. False when the socket
    // cannot be had; nothing is left open then.
    bool open();
    // Starts both threads; once, after a successful open().
    void run(const DeviceAnnouncement &announcement, Received received, Tick tick);

    // The IPv4 addresses of the interfaces that are up and not loopback.
    QStringList localIPv4Addresses() const;
    // The system's interfaces, one entry per IPv4 address.
    static QList<InterfaceAddress> systemInterfaces();

private:
    void joinGroup();
    void receiveLoop(const Received &received);
    void announceLoop(DeviceAnnouncement announcement, const Tick &tick);
    void send(const DeviceAnnouncement &announcement);
    bool waitForStop(std::chrono::milliseconds duration);
    void stop();
    void log(const QString &message) const;
    void closeAll();

    const Options m_options;
    int m_socketFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    std::thread m_receiveThread;
    std::thread m_announceThread;
};
