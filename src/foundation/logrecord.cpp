/*
 * Renders one log call in two ways, as a JSON line and as system-log text. Both sort a context
 * value by its stored type and share the same number formatting, then part ways: the JSON side
 * gives up the whole line when one value cannot be expressed, while the text side falls back on
 * the variant's own string conversion. Nothing is kept between calls.
 */
#include "foundation/logrecord.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

enum class NumberKind { notNumber, signedInteger, unsignedInteger, floating, boolean };

// Goes by the stored type, not by what could be converted: a string "12" is notNumber and stays
// quoted text in the JSON. The split into signed and unsigned lets numberText read each through a
// 64-bit type that holds its full range.
NumberKind numberKind(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return NumberKind::boolean;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return NumberKind::signedInteger;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return NumberKind::unsignedInteger;
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberKind::floating;
    default:
        return NumberKind::notNumber;
    }
}

// Formats without regard to the locale, so the decimal separator is a point. A float is formatted
// as a float: widened to double first, 0.1f would come out as 0.10000000149011612 instead of 0.1.
// The shortest form of a double takes at most 24 characters, so the buffer cannot run out;
// to_chars adds no terminator, hence the explicit length.
QByteArray shortestDouble(const QVariant &value)
{
    char buffer[64];
    std::to_chars_result result;
    if (value.typeId() == QMetaType::Float)
        result = std::to_chars(buffer, buffer + sizeof buffer, value.value<float>());
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value.toDouble());
    return QByteArray(buffer, result.ptr - buffer);
}

std::optional<QByteArray> numberText(const QVariant &value)
{
    switch (numberKind(value)) {
    case NumberKind::boolean:
        return value.toBool() ? QByteArray("true") : QByteArray("false");
    case NumberKind::signedInteger:
        return QByteArray::number(value.toLongLong());
    case NumberKind::unsignedInteger:
        return QByteArray::number(value.toULongLong());
    case NumberKind::floating:
        return shortestDouble(value);
    case NumberKind::notNumber:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

namespace LogRecord {

QByteArray jsonString(const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Bytes of multi-byte sequences are all >= 0x80, so escaping bytewise is
    // safe and leaves every non-ASCII character as plain UTF-8.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::optional<QByteArray> jsonValue(const QVariant &value)
{
    if (!value.isValid())
        return QByteArray("null");
    // Must come before numberText, which would hand back "inf" or "nan", words that JSON does not
    // have.
    if (numberKind(value) == NumberKind::floating && !std::isfinite(value.toDouble()))
        return std::nullopt;
    if (auto number = numberText(value))
        return number;
    if (value.typeId() == QMetaType::QString || value.canConvert<QString>())
        return jsonString(value.toString());
    return std::nullopt;
}

QString plainText(const QVariant &value)
{
    if (numberKind(value) == NumberKind::floating) {
        QByteArray text = shortestDouble(value);
        // Marks a whole floating-point number as such: 2.0 is formatted as "2" and becomes "2.0".
        // Text with an exponent, such as "1e+20", and infinities or NaN are left as they are.
        if (std::isfinite(value.toDouble()) && !text.contains('.') && !text.contains('e'))
            text += ".0";
        return QString::fromLatin1(text);
    }
    if (auto number = numberText(value))
        return QString::fromLatin1(*number);
    return value.toString();
}

QByteArray timestamp(qint64 msecsSinceEpoch)
{
    qint64 seconds = msecsSinceEpoch / 1000;
    qint64 millis = msecsSinceEpoch % 1000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 ms gives 0 seconds
    // and -1 ms, corrected to -1 second and 999 ms, which prints as 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[40];
    const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                     utc.tm_min, utc.tm_sec, int(millis));
    return QByteArray(buffer, length);
}

std::optional<QByteArray> jsonLine(qint64 msecsSinceEpoch, LogLevel level, LogCategory category,
                                   const QString &message, const std::optional<LogContext> &context)
{
    // The sorted key order is written out by hand, so a new key has to be inserted at its
    // alphabetical place.
    QByteArray line = "{\"cat\":" + jsonString(logCategoryText(category));
    if (context) {
        line += ",\"data\":{";
        // QVariantMap iterates in ascending key order, which the file wants.
        bool first = true;
        for (auto it = context->cbegin(); it != context->cend(); ++it) {
            const auto value = jsonValue(it.value());
            if (!value)
                return std::nullopt;
            if (!first)
                line += ',';
            first = false;
            line += jsonString(it.key()) + ':' + *value;
        }
        line += '}';
    }
    line += ",\"lvl\":" + jsonString(logLevelText(level));
    line += ",\"msg\":" + jsonString(message);
    // The timestamp is quoted directly because it has no character that needs escaping.
    line += ",\"ts\":\"" + timestamp(msecsSinceEpoch) + '"';
    line += ",\"v\":" + jsonString(buildTag());
    // The only raw line feed in the record, since jsonString escapes those inside text; a reader
    // can therefore split the file by lines.
    line += "}\n";
    return line;
}

QString systemLogText(LogCategory category, const QString &message,
                      const std::optional<LogContext> &context)
{
    QString text = u'[' + logCategoryText(category) + QStringLiteral("] ") + message;
    // An empty context adds nothing here, whereas jsonLine still writes an empty "data" object for
    // it.
    if (context && !context->isEmpty()) {
        QStringList items;
        items.reserve(context->size());
        for (auto it = context->cbegin(); it != context->cend(); ++it)
            items << it.key() + u'=' + plainText(it.value());
        text += QStringLiteral(" | ") + items.join(u' ');
    }
    return text;
}

} // namespace LogRecord
