#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The fake phone's multicast side: sends real announcement and goodbye
// datagrams (platform "android") to the discovery group, and can listen to
// what the computer announces. It builds its JSON on its own, so a fault in
// the program's encoder cannot hide one in its decoder.
//
// Use it only inside PrivateNetwork::enter(): the datagrams leave through the
// given interface address, which there is the namespace's loopback. Giving
// each fake phone its own 127.0.0.x source lets several phones be told apart
// by their source address.
class FakeAnnouncer : public QObject
{
    Q_OBJECT
public:
    struct Endpoint
    {
        QString source = QStringLiteral("127.0.0.1");
        QString interfaceAddress = QStringLiteral("127.0.0.1");
        QString group = QStringLiteral("224.0.0.167");
        quint16 port = 53317;
    };

    explicit FakeAnnouncer(QObject *parent = nullptr);
    explicit FakeAnnouncer(Endpoint endpoint, QObject *parent = nullptr);
    ~FakeAnnouncer() override;

    bool isReady() const { return m_sendFd >= 0; }
    QString errorString() const { return m_error; }

    // What this phone announces; starts as a plausible phone.
    QJsonObject announcement() const { return m_announcement; }
    void setAnnouncement(const QJsonObject &announcement) { m_announcement = announcement; }
    void setField(const QString &key, const QJsonValue &value) { m_announcement[key] = value; }

    // Send the announcement with "type" set accordingly.
    bool announce();
    bool sayGoodbye();
    // Any bytes, as one datagram to the group.
    bool sendRaw(const QByteArray &datagram);

    // Joins the group and emits heard() for every JSON object received.
    bool listen();

Q_SIGNALS:
    void heard(const QJsonObject &datagram, const QString &senderAddress);

private:
    bool sendTyped(const QString &type);
    void readPending();

    Endpoint m_endpoint;
    QJsonObject m_announcement;
    QString m_error;
    int m_sendFd = -1;
    int m_listenFd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
