#pragma once

#include "devices/deviceannouncement.h"
#include "foundation/applogger.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Announces this computer by UDP multicast and lists the phones that announce
// themselves on the same group.
//
// Strategy: one UDP socket bound to the group's port (shared with other
// programs through SO_REUSEADDR/SO_REUSEPORT) serves two threads of our own:
// the receive thread waits in poll() on the socket and on an eventfd, decodes
// each datagram strictly and hands the result to the object's thread with a
// queued call; the announcement thread sends at once and then on every
// interval, and asks the object's thread to drop phones not heard for the
// stale limit. discoveredDevices() changes only on the object's (main) thread.
// The destructor wakes and joins both threads, so it never waits for a
// datagram or a tick.
//
// The fingerprint a phone announces is unauthenticated display data: trust is
// decided only by the certificate seen in the TLS handshake. A source address
// is as easy to forge, so a flood of made-up phones must neither push a
// paired phone out of the bounded list nor fill the log: a full list makes
// room only among phones not paired (an unknown newcomer is turned away when
// every listed phone is paired), and the log lines that announcements and
// goodbyes cause are limited per sender and in all, with a count of what was
// left out.
class MulticastService : public QObject
{
    Q_OBJECT
public:
    using DeviceAnnouncement = ::DeviceAnnouncement;

    // One phone heard on the network. Its identity is address and port.
    struct DiscoveredDevice
    {
        QString alias;
        QString deviceModel;
        QString platform;
        QString fingerprint; // as announced: display only
        QString address;     // the datagram's source IPv4 address
        int port = 0;        // the phone's HTTPS port, as announced
        QStringList features;
        QDateTime lastSeen;

        QString id() const { return address + QLatin1Char(':') + QString::number(port); }
        friend bool operator==(const DiscoveredDevice &a, const DiscoveredDevice &b)
        {
            return a.address == b.address && a.port == b.port;
        }
    };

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
        QString group = QStringLiteral("224.0.0.167");
        quint16 port = 53317;
        std::chrono::milliseconds announceInterval{5000};
        std::chrono::milliseconds staleLimit{15000};
        // Called from the announcement thread too; must be thread-safe.
        InterfaceLister listInterfaces = &MulticastService::systemInterfaces;
        // Whether a phone announcing this fingerprint is paired, for making
        // room in a full list. Object's thread only. Empty: none is.
        std::function<bool(const QString &fingerprint)> isTrusted;
        // Log lines caused by the network: at most one of a kind per sender
        // address in each logInterval, and logBudget in all per interval.
        std::chrono::milliseconds logInterval{60000};
        int logBudget = 10;
        const Clock *clock = &Clock::monotonic(); // for the log limits; object's thread
        // Object's thread only. Empty: the discovery logger.
        LogFunction log;
    };

    static QString multicastGroup() { return QStringLiteral("224.0.0.167"); }
    static constexpr quint16 multicastPort = 53317;
    // A flood of made-up phones cannot grow the list beyond this; the phone
    // not paired that was heard longest ago makes room.
    static constexpr qsizetype maxDiscoveredDevices = 64;
    static constexpr qsizetype receiveBufferSize = 4096;

    explicit MulticastService(QObject *parent = nullptr);
    explicit MulticastService(Options options, QObject *parent = nullptr);
    ~MulticastService() override;

    // Opens the socket, joins the group, starts receiving and announcing. Does
    // nothing when already running; a failed start can be tried again.
    void start(const DeviceAnnouncement &announcement);
    bool isRunning() const { return m_running; }

    QList<DiscoveredDevice> discoveredDevices() const { return m_discoveredDevices; }
    // For the connection's removal of a lost phone. Object's thread only.
    void setDiscoveredDevices(const QList<DiscoveredDevice> &devices);

    // The IPv4 addresses of the interfaces that are up and not loopback.
    QStringList localIPv4Addresses() const;
    // The system's interfaces, one entry per IPv4 address.
    static QList<InterfaceAddress> systemInterfaces();

Q_SIGNALS:
    void discoveredDevicesChanged();
    // A phone said goodbye: its source address and announced port. Emitted
    // also when it was not listed.
    void deviceGoodbye(const QString &address, int port);

private:
    bool setupSocket();
    void joinMulticastGroups();
    void startListening();
    void startAnnouncing(const DeviceAnnouncement &announcement);
    void sendAnnouncement(const DeviceAnnouncement &announcement);
    void pruneStaleDevices();

    void receiveLoop();
    void announceLoop(DeviceAnnouncement announcement);
    void handleDatagram(const QByteArray &datagram, const QString &sender);
    bool waitForStop(std::chrono::milliseconds duration);
    void stopThreads();

    // Object's thread.
    void upsert(const DiscoveredDevice &device);
    bool makeRoomFor(const DiscoveredDevice &newcomer);
    bool isTrusted(const DiscoveredDevice &device) const;
    void handleGoodbye(const QString &address, int port);
    void removeSeenBefore(const QDateTime &cutOff);
    void log(LogLevel level, const QString &message) const;
    // Whether a line of this kind from this sender may be logged now.
    bool mayLog(const QString &kind, const QString &sender);
    void closeLogWindowIfDue();

    const Options m_options;
    const LogFunction m_log;
    int m_socketFd = -1;
    int m_wakeFd = -1;
    bool m_running = false;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    std::thread m_listenThread;
    std::thread m_announceThread;
    QList<DiscoveredDevice> m_discoveredDevices;

    // Object's thread: the log limits' current interval.
    Clock::Duration m_logWindowStart{};
    bool m_logWindowOpen = false;
    int m_loggedInWindow = 0;
    int m_leftOutOfLog = 0;
    QHash<QString, Clock::Duration> m_lastLogged; // by kind and sender address
};
