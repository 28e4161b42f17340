#pragma once

#include "devices/deviceannouncement.h"
#include "foundation/applogger.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/taskhandle.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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
// is as easy to forge, so a datagram alone never displaces a paired phone.
// An announcement that claims a paired fingerprint is listed unconfirmed and
// checked by a handshake pinned to that fingerprint at its address and port
// (Options::confirm); when the check succeeds the entry becomes that claim,
// confirmed. A confirmed entry of a paired phone is held: datagrams from its
// address and port only refresh it when they carry its fingerprint (other
// claims there are checked and replace it only when their own handshake
// succeeds), a goodbye removes it only when the phone then fails a check, and
// a full list makes room only among the entries not held (an unconfirmed
// newcomer is turned away when every listed phone is held). Unconfirmed
// announcements, copied fingerprints included, are listed beside held ones,
// never over them. Checks are few at a time and a failed claim is not checked
// again for a while, so datagrams cannot turn into a flood of connections.
// The log lines that announcements and goodbyes cause are limited per sender
// and in all, with a count of what was left out.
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
        // A TLS handshake at this address and port, pinned to `fingerprint`,
        // succeeded: the phone here holds that certificate.
        bool confirmed = false;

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
        // Whether a phone announcing this fingerprint is paired: its claims
        // are checked, and once confirmed its entry is held. Object's thread
        // only. Empty: none is.
        std::function<bool(const QString &fingerprint)> isTrusted;
        // Whether the phone at address:port holds the certificate with this
        // fingerprint, by a TLS handshake pinned to it. Started on the
        // object's thread; cancelled through the token when the service
        // goes. Empty: nothing is ever confirmed.
        std::function<QCoro::Task<bool>(QString address, int port, QString fingerprint,
                                        CancellationToken token)>
            confirm;
        // A claim whose check failed (or a held phone that answered a check
        // after a goodbye) is not checked again for this long.
        std::chrono::milliseconds recheckInterval{30000};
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
    // Checks running at once; further claims wait for their next datagram.
    static constexpr int maxChecksInFlight = 4;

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
    // Confirmed and paired: only a check displaces it.
    bool isHeld(const DiscoveredDevice &device) const;
    // A check of `claim`; a goodbye check asks whether a held phone still
    // answers. Skipped while one for the same claim runs or failed lately.
    void startCheck(const DiscoveredDevice &claim, bool afterGoodbye);
    QCoro::Task<> runCheck(QString key, DiscoveredDevice claim, bool afterGoodbye,
                           CancellationToken token);
    void finishCheck(const QString &key, const DiscoveredDevice &claim, bool afterGoodbye,
                     bool confirmed);
    void placeConfirmed(DiscoveredDevice device);
    void forgetFinishedChecks();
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

    // Object's thread: the handshake checks, by kind, id and fingerprint.
    struct Check
    {
        TaskHandle task;
        bool running = false;
        Clock::Duration finishedAt{};
    };
    std::map<QString, Check> m_checks;
    int m_checksRunning = 0;

    // Object's thread: the log limits' current interval.
    Clock::Duration m_logWindowStart{};
    bool m_logWindowOpen = false;
    int m_loggedInWindow = 0;
    int m_leftOutOfLog = 0;
    QHash<QString, Clock::Duration> m_lastLogged; // by kind and sender address
};
