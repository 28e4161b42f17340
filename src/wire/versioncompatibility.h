#pragma once

#include "wire/phonerecords.h"

#include <QList>
#include <QString>

#include <optional>

// Whether a phone's app and this application can work together. Versions are
// dotted numbers compared number by number, never as text; pieces that are not
// plain integers are dropped, and missing places count as 0 (1.2 equals 1.2.0).
namespace VersionCompatibility {

// The oldest phone app this application works with.
QString minimumPhoneAppVersion();

// The numbers of a version text: empty pieces and pieces that are not an
// optionally signed decimal integer in 64 bits are dropped.
QList<qint64> parseVersion(QStringView version);
// True when first is lower than second.
bool isVersionLessThan(QStringView first, QStringView second);

// The user-facing message when the phone's app is too old, or else when this
// application is older than the phone requires; nothing when compatible.
// Missing versions in the reply count as "0.0.0".
std::optional<QString> compatibilityMessage(const PhoneApi::DeviceInfo &info,
                                            const QString &applicationVersion);
// The same with this application's own version.
std::optional<QString> compatibilityMessage(const PhoneApi::DeviceInfo &info);

} // namespace VersionCompatibility
