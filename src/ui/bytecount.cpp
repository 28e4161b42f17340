#include "ui/bytecount.h"

namespace {

struct Unit
{
    const char *name;
    quint64 bytes;
    int decimals;
};

// Each unit's rounding step, as a power of ten that divides the unit.
constexpr quint64 pow10(int exponent)
{
    quint64 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

// `units` counts steps of 10^-decimals of the unit; trailing zeros are dropped
// ("1 MB", "2.3 GB"), as file managers show sizes.
QString number(quint64 units, int decimals, bool negative, const QLocale &locale)
{
    while (decimals > 0 && units % 10 == 0) {
        units /= 10;
        --decimals;
    }
    if (decimals == 0)
        return locale.toString(negative ? -qint64(units) : qint64(units));
    // The value is below 2^53 here, so the double holds it closely enough for
    // the digits asked for.
    const double value = double(units) / double(pow10(decimals));
    return locale.toString(negative ? -value : value, 'f', decimals);
}

} // namespace

namespace ByteCount {

QString format(qint64 bytes, const QLocale &locale)
{
    const bool negative = bytes < 0;
    // Unsigned, so that the smallest qint64 has a magnitude and the rounding
    // additions below cannot overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
    // A few bytes are shown as they are: "1 KB" would claim up to a
    // thousand times the size, and "Zero KB" hides that a file is empty.
    if (magnitude < 1000)
        return locale.toString(bytes) +
               (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static constexpr Unit units[] = {
        {"KB", 1000, 0}, {"MB", 1000 * 1000, 1}, {"GB", 1000 * 1000 * 1000, 2}};
    for (size_t i = 0; i < std::size(units); ++i) {
        const Unit &unit = units[i];
        const quint64 step = unit.bytes / pow10(unit.decimals);
        // Integer rounding, half up: 1,500 bytes is 2 KB and 1,550,000 bytes
        // is 1.6 MB, with no binary fraction in between.
        const quint64 steps = (magnitude + step / 2) / step;
        const bool last = i + 1 == std::size(units);
        // A value that rounds up to 1,000 of a unit is shown in the next one
        // ("1 MB", not "1,000 KB").
        if (last || steps < 1000 * pow10(unit.decimals))
            return number(steps, unit.decimals, negative, locale) + QLatin1Char(' ') +
                   QLatin1String(unit.name);
    }
    Q_UNREACHABLE();
    return {};
}

QString speed(qint64 bytesPerSecond, const QLocale &locale)
{
    return format(bytesPerSecond, locale) + QStringLiteral("/s");
}

} // namespace ByteCount
