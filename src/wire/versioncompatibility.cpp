/*
 * Splits version texts at the dots, reads the pieces as signed 64-bit numbers and compares two
 * such lists from the left. compatibilityMessage runs that comparison twice, first on the phone's
 * app and then on this application, and words the first failure for the user. No state is kept
 * between calls.
 */
#include "wire/versioncompatibility.h"

#include "foundation/applogger.h"

#include <limits>

namespace VersionCompatibility {

namespace {

std::optional<qint64> parsePiece(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-'))) {
        negative = piece.front() == QLatin1Char('-');
        i = 1;
    }
    if (i == piece.size())
        return std::nullopt;
    // Accumulate on the negative side, whose range is one larger.
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, so the step below cannot overflow. With value at
        // -922337203685477580, digit 8 reaches exactly the minimum and passes, while digit 9 is
        // refused.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Without a minus sign the minimum stands for 9223372036854775808, which does not fit, and
    // negating it would overflow.
    if (value == minimum)
        return std::nullopt;
    return -value;
}

} // namespace

QString minimumPhoneAppVersion()
{
    return QStringLiteral("0.2.0");
}

QList<qint64> parseVersion(QStringView version)
{
    QList<qint64> numbers;
    for (const QStringView piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // A dropped piece leaves no gap: 1.x.3 becomes 1 and 3, and compares like 1.3.
        if (const std::optional<qint64> number = parsePiece(piece))
            numbers.append(*number);
    }
    return numbers;
}

bool isVersionLessThan(QStringView first, QStringView second)
{
    const QList<qint64> a = parseVersion(first);
    const QList<qint64> b = parseVersion(second);
    const qsizetype places = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < places; ++i) {
        const qint64 x = a.value(i, 0);
        const qint64 y = b.value(i, 0);
        // The first differing place decides: 1.10 is above 1.9 because 10 is above 9.
        if (x != y)
            return x < y;
    }
    return false;
}

std::optional<QString> compatibilityMessage(const PhoneApi::DeviceInfo &info,
                                            const QString &applicationVersion)
{
    const QString zero = QStringLiteral("0.0.0");
    const QString phoneVersion = info.appVersion.value_or(zero);
    const QString required = info.minClientVersion.value_or(zero);
    const QString minimum = minimumPhoneAppVersion();
    // Checked first, so this message wins when both sides are too old. A phone that reports no
    // version counts as 0.0.0 and ends here too.
    if (isVersionLessThan(phoneVersion, minimum)) {
        return QStringLiteral("The Android app (v") + phoneVersion +
               QStringLiteral(") is outdated. Please update to v") + minimum +
               QStringLiteral(" or later.");
    }
    if (isVersionLessThan(applicationVersion, required)) {
        return QStringLiteral("This desktop app (v") + applicationVersion +
               QStringLiteral(") is outdated. The phone requires v") + required +
               QStringLiteral(" or later.");
    }
    return std::nullopt;
}

std::optional<QString> compatibilityMessage(const PhoneApi::DeviceInfo &info)
{
    return compatibilityMessage(info, appVersion());
}

} // namespace VersionCompatibility
