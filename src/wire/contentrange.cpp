#include "wire/contentrange.h"

#include <QString>

namespace {

// Digits only, within 64 bits.
std::optional<qint64> unsignedNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// An optional "+" or "-", then digits; whitespace (Unicode spaces too) at
// both ends is dropped first.
std::optional<qint64> signedNumber(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    const std::optional<qint64> magnitude = unsignedNumber(text);
    if (!magnitude)
        return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

} // namespace

ContentRange ContentRange::parse(const QByteArray &value)
{
    ContentRange result;
    const QString text = QString::fromUtf8(value);
    const qsizetype slash = text.lastIndexOf(u'/');
    if (slash >= 0) {
        const std::optional<qint64> total = signedNumber(QStringView(text).mid(slash + 1));
        if (total && *total >= 0)
            result.total = total;
    }

    QStringView range = QStringView(text).left(slash >= 0 ? slash : text.size()).trimmed();
    if (!range.startsWith(u"bytes", Qt::CaseInsensitive))
        return result;
    range = range.mid(5);
    if (range.isEmpty() || !range.front().isSpace())
        return result;
    range = range.trimmed();
    const qsizetype dash = range.indexOf(u'-');
    if (dash < 0)
        return result;
    const std::optional<qint64> first = unsignedNumber(range.left(dash));
    const std::optional<qint64> last = unsignedNumber(range.mid(dash + 1));
    if (first && last && *first <= *last) {
        result.first = first;
        result.last = last;
    }
    return result;
}

bool ContentRange::describes(qint64 offset, qint64 bodySize) const
{
    // The length is compared as last − first, which cannot overflow (0 ≤ first
    // ≤ last), never as last − first + 1: a phone may name the largest qint64.
    return first && last && *first == offset && bodySize > 0 && *last - *first == bodySize - 1 &&
           (!total || *last < *total);
}
