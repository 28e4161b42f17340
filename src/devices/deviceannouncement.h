#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The discovery datagram: one compact UTF-8 JSON object per UDP datagram, sent
// by this computer and by the phones. Decoding is strict because the bytes come
// from anyone on the network: every one of the eleven keys must be present with
// its JSON type, "port" must be a whole number in 1..65535, and nothing may
// stand before or after the object. Unknown keys are ignored.
struct DeviceAnnouncement
{
    QString type; // "announcement" or "goodbye"
    QString alias;
    QString deviceModel;
    QString deviceType;
    QString platform;
    // Whatever the sender claims; nobody checks it on the wire, so it is
    // display data only and never decides trust.
    QString fingerprint;
    int port = 0;
    QString protocol;
    QString version;
    QStringList features;
    QStringList addresses;

    static QString announcementType() { return QStringLiteral("announcement"); }
    static QString goodbyeType() { return QStringLiteral("goodbye"); }

    bool isGoodbye() const { return type == goodbyeType(); }

    QByteArray encode() const;
    static std::optional<DeviceAnnouncement> decode(QByteArrayView datagram);

    friend bool operator==(const DeviceAnnouncement &, const DeviceAnnouncement &) = default;
};
