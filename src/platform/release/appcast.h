#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The update feed: an RSS 2.0 document whose items each describe one
// release. An item carries its version (an element named "version" in any
// namespace; "shortVersionString", when present, is the text shown), a
// title, a link to the release's page and release notes ("description").
//
// The feed comes from the network, so everything in it is data: sizes are
// bounded, texts are kept as plain text, and a release whose link is not
// https with a host is never offered.
namespace Appcast {

// Bounds of what is read out of a feed.
constexpr qsizetype maxFeedBytes = 1024 * 1024;
constexpr qsizetype maxItems = 500;
constexpr qsizetype maxVersionLength = 64;
constexpr qsizetype maxTitleLength = 300;
constexpr qsizetype maxNotesLength = 20000;

struct Item
{
    QString version;        // compared with compareVersions()
    QString displayVersion; // shown to the user
    QString title;
    QUrl link;
    QString notes;

    friend bool operator==(const Item &, const Item &) = default;
};

struct Feed
{
    QList<Item> items; // items with a usable version, in document order
};

// The feed's items, or the reason the bytes are no feed (not XML, not RSS,
// or larger than maxFeedBytes). Items without a version are left out; texts
// longer than their bound are cut.
struct ParseResult
{
    std::optional<Feed> feed;
    QString error;
};
ParseResult parse(const QByteArray &bytes);

// Negative, zero or positive as a is older than, the same as or newer than
// b. Versions are read as runs of digits (compared as numbers) and runs of
// other characters (compared as text), separators ignored. When one version
// has more parts, a further number makes it newer ("1.2.1" > "1.2") and a
// further text makes it older ("1.2b1" < "1.2").
int compareVersions(const QString &a, const QString &b);

// The newest item, or nothing when the feed has none.
std::optional<Item> newest(const Feed &feed);

// Whether a release link may be opened: https with a host.
bool isAcceptableLink(const QUrl &link);

} // namespace Appcast
