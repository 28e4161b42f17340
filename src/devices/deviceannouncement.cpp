/*
 * Turns an announcement into compact JSON and back. Encoding writes the fields as they are, while
 * decoding reads each key through a small typed helper that gives no value when the key is missing
 * or has the wrong JSON type. The helpers don't say which key failed, and decoding gives up as a
 * whole if one of them did, so a caller gets a fully filled announcement or nothing.
 */
#include "devices/deviceannouncement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {

QJsonArray toJsonArray(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

std::optional<QString> stringField(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> stringListField(const QJsonObject &object, QLatin1StringView key)
{
    // One element of another type rejects the whole list, so ["wifi", 5] gives no value, while an
    // empty array gives an empty list and still counts as present.
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

std::optional<int> portField(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast to int, so the cast cannot overflow. 8080 and 8080.0
    // pass, 8080.5 fails because trunc gives 8080, and 0 and 65536 fall outside the range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < 1 || number > 65535)
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace

QByteArray DeviceAnnouncement::encode() const
{
    const QJsonObject object{
        {QLatin1String("type"), type},
        {QLatin1String("alias"), alias},
        {QLatin1String("deviceModel"), deviceModel},
        {QLatin1String("deviceType"), deviceType},
        {QLatin1String("platform"), platform},
        {QLatin1String("fingerprint"), fingerprint},
        {QLatin1String("port"), port},
        {QLatin1String("protocol"), protocol},
        {QLatin1String("version"), version},
        {QLatin1String("features"), toJsonArray(features)},
        {QLatin1String("addresses"), toJsonArray(addresses)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DeviceAnnouncement> DeviceAnnouncement::decode(QByteArrayView datagram)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(datagram.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const auto type = stringField(object, QLatin1String("type"));
    const auto alias = stringField(object, QLatin1String("alias"));
    const auto deviceModel = stringField(object, QLatin1String("deviceModel"));
    const auto deviceType = stringField(object, QLatin1String("deviceType"));
    const auto platform = stringField(object, QLatin1String("platform"));
    const auto fingerprint = stringField(object, QLatin1String("fingerprint"));
    const auto port = portField(object, QLatin1String("port"));
    const auto protocol = stringField(object, QLatin1String("protocol"));
    const auto version = stringField(object, QLatin1String("version"));
    const auto features = stringListField(object, QLatin1String("features"));
    const auto addresses = stringListField(object, QLatin1String("addresses"));
    // This tests whether each optional holds a value, so an empty alias or an empty address list
    // passes.
    if (!type || !alias || !deviceModel || !deviceType || !platform || !fingerprint || !port ||
        !protocol || !version || !features || !addresses)
        return std::nullopt;

    // The values are matched by position, so their order must follow the fields of the struct;
    // most are strings, and two swapped ones would still compile.
    return DeviceAnnouncement{*type, *alias,    *deviceModel, *deviceType, *platform, *fingerprint,
                              *port, *protocol, *version,     *features,   *addresses};
}
