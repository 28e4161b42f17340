/*
 * Reads an update feed into items and ranks them by version. parse() makes one pass over the XML,
 * filling one open item at a time and adding it to the feed at its end tag. newest() then picks
 * from that list through compareVersions(), which splits both versions into runs and compares them
 * pair by pair. Links are stored as read, so a caller must put them to isAcceptableLink() before
 * opening one.
 */
#include "platform/release/appcast.h"

#include <QXmlStreamReader>

namespace Appcast {

namespace {

QString bounded(const QString &text, qsizetype max)
{
    const QString trimmed = text.trimmed();
    return trimmed.size() > max ? trimmed.left(max) : trimmed;
}

// The runs of a version: digits, or letters and other characters; the
// separators "." "-" "_" "+" and white space end a run and are dropped.
struct Part
{
    bool isNumber = false;
    QString text;
};

// "1.2b1" becomes 1, 2, "b", 1: a change between digit and non-digit ends a run just as a
// separator does. Empty runs are not stored, so "1..2" equals "1.2".
QList<Part> versionParts(const QString &version)
{
    QList<Part> parts;
    Part current;
    auto flush = [&] {
        if (!current.text.isEmpty())
            parts.append(current);
        current = {};
    };
    for (const QChar c : version) {
        if (c == u'.' || c == u'-' || c == u'_' || c == u'+' || c.isSpace()) {
            flush();
            continue;
        }
        const bool digit = c.isDigit();
        if (!current.text.isEmpty() && current.isNumber != digit)
            flush();
        current.isNumber = digit;
        current.text.append(c);
    }
    flush();
    return parts;
}

// Compares text instead of converting, so a long run cannot overflow an integer. "010" against "9"
// becomes "10" against "9", and the longer one is larger. At equal length, text order is number
// order.
int compareNumbers(const QString &a, const QString &b)
{
    // Digit runs of any length: leading zeros dropped, then longer is larger.
    auto strip = [](const QString &s) {
        qsizetype i = 0;
        // Stops before the last character, so "000" becomes "0" and not an empty string.
        while (i + 1 < s.size() && s.at(i) == u'0')
            ++i;
        return s.mid(i);
    };
    const QString x = strip(a);
    const QString y = strip(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

} // namespace

ParseResult parse(const QByteArray &bytes)
{
    if (bytes.size() > maxFeedBytes)
        return {std::nullopt,
                QStringLiteral("the update feed is larger than %1 bytes").arg(maxFeedBytes)};
    QXmlStreamReader reader(bytes);
    Feed feed;
    bool sawRss = false;
    // Set only between an item's start and end tags, so the channel's own title and link are
    // skipped.
    std::optional<Item> item;
    QString shortVersion;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            // A feed has no use for declarations; entities are refused.
            return {std::nullopt, QStringLiteral("the update feed declares a document type")};
        }
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            if (!sawRss) {
                if (name != u"rss")
                    return {std::nullopt, QStringLiteral("the update feed is not an RSS document")};
                sawRss = true;
                continue;
            }
            if (name == u"item") {
                item = Item{};
                shortVersion.clear();
                continue;
            }
            if (!item)
                continue;
            // RSS's own elements have no namespace ("atom:link" is not the link).
            const bool plain = reader.namespaceUri().isEmpty();
            if (name == u"version") {
                // readElementText() reads through the matching end tag, and IncludeChildElements
                // accepts nested markup where the default would raise an error.
                item->version =
                    bounded(reader.readElementText(QXmlStreamReader::IncludeChildElements),
                            maxVersionLength);
            } else if (name == u"shortVersionString") {
                shortVersion =
                    bounded(reader.readElementText(QXmlStreamReader::IncludeChildElements),
                            maxVersionLength);
            } else if (plain && name == u"title") {
                item->title = bounded(
                    reader.readElementText(QXmlStreamReader::IncludeChildElements), maxTitleLength);
            } else if (plain && name == u"link") {
                // Strict mode leaves a malformed address as an invalid QUrl instead of repairing
                // it, and isAcceptableLink() then refuses it.
                item->link =
                    QUrl(reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed(),
                         QUrl::StrictMode);
            } else if (plain && name == u"description") {
                item->notes = bounded(
                    reader.readElementText(QXmlStreamReader::IncludeChildElements), maxNotesLength);
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == u"item" && item) {
            // Items past the limit are dropped but still read, so an XML error after them fails
            // the whole feed.
            if (!item->version.isEmpty() && feed.items.size() < maxItems) {
                item->displayVersion = shortVersion.isEmpty() ? item->version : shortVersion;
                feed.items.append(*item);
            }
            item.reset();
        }
    }
    // An error also ends the loop, so this check must come before the feed is returned; a feed cut
    // off midway yields no items at all.
    if (reader.hasError())
        return {
            std::nullopt,
            QStringLiteral("the update feed is not well-formed XML: %1").arg(reader.errorString())};
    if (!sawRss)
        return {std::nullopt, QStringLiteral("the update feed is empty")};
    return {feed, QString()};
}

int compareVersions(const QString &a, const QString &b)
{
    const QList<Part> x = versionParts(a);
    const QList<Part> y = versionParts(b);
    const qsizetype common = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < common; ++i) {
        int order = 0;
        if (x[i].isNumber && y[i].isNumber)
            order = compareNumbers(x[i].text, y[i].text);
        else if (x[i].isNumber != y[i].isNumber)
            order = x[i].isNumber ? 1 : -1; // "1.2.1" is newer than "1.2.b"
        else
            order = x[i].text.compare(y[i].text, Qt::CaseInsensitive);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    if (x.size() == y.size())
        return 0;
    const bool aLonger = x.size() > y.size();
    // Only the first extra part decides. "1.2.0" is therefore newer than "1.2", and for "1.2"
    // against "1.2b1" the extra "b" gives -1, negated to 1 because b is the longer.
    const Part &extra = aLonger ? x[common] : y[common];
    // A further number is a later release, a further text a pre-release.
    const int longerIsNewer = extra.isNumber ? 1 : -1;
    return aLonger ? longerIsNewer : -longerIsNewer;
}

std::optional<Item> newest(const Feed &feed)
{
    std::optional<Item> best;
    for (const Item &item : feed.items) {
        // Strictly greater, so among equal versions the first in the document stays.
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

bool isAcceptableLink(const QUrl &link)
{
    return link.isValid() && link.scheme() == u"https" && !link.host().isEmpty() &&
           link.userInfo().isEmpty();
}

} // namespace Appcast
