#pragma once

#include "devices/deviceannouncement.h"
#include "devices/multicastchannel.h"
#include "devices/senderloglimit.h"
#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "platform/async/clock.h"
#include "platform/async/taskhandle.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

// Announces this computer by UDP multicast and lists the phones that announce
// themselves on the same group.
//
// Strategy: a MulticastChannel owns the socket and its two threads. Each
// datagram it receives is decoded strictly on the receive thread and handed
// to the object's thread with a queued call; on each announcement tick the
// object's thread is asked to drop phones not heard for the stale limit.
// discoveredDevices() changes only on the object's (main) thread. The
// destructor ends the channel first, so no thread calls into a half-gone
// object.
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

    using InterfaceAddress = MulticastChannel::InterfaceAddress;
    using InterfaceLister = MulticastChannel::InterfaceLister;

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
    static constexpr qsizetype receiveBufferSize = MulticastChannel::receiveBufferSize;
    // Checks running at once; further claims wait for their next datagram.
    static constexpr int maxChecksInFlight = 4;

    explicit MulticastService(QObject *parent = nullptr);
    explicit MulticastService(Options options, QObject *parent = nullptr);
    ~MulticastService() override;

    // Opens the socket, joins the group, starts receiving and announcing. Does
    // nothing when already running; a failed start can be tried again.
    void start(const DeviceAnnouncement &announcement);
    bool isRunning() const { return m_channel != nullptr; }

    QList<DiscoveredDevice> discoveredDevices() const { return m_discoveredDevices; }
    // For the connection's removal of a lost phone. Object's thread only.
    void setDiscoveredDevices(const QList<DiscoveredDevice> &devices);

    // The system's interfaces, one entry per IPv4 address.
    static QList<InterfaceAddress> systemInterfaces()
    {
        return MulticastChannel::systemInterfaces();
    }

Q_SIGNALS:
    void discoveredDevicesChanged();
    // A phone said goodbye: its source address and announced port. Emitted
    // also when it was not listed.
    void deviceGoodbye(const QString &address, int port);

private:
    // Channel threads: hand over to the object's thread.
    void pruneStaleDevices();
    void handleDatagram(const QByteArray &datagram, const QString &sender);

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
    std::unique_ptr<MulticastChannel> m_channel;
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

    // Object's thread.
    SenderLogLimit m_logLimit;
};
