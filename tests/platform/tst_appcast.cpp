/*
 * Feeds the release-feed reader with XML built in memory and checks which versions, links and
 * texts come out. Item fragments are wrapped into a whole RSS document by feedOf, while the
 * malformed inputs go in raw. A parse result carries either a feed or an error text, so the tests
 * check that a feed is there before they look inside it. Version ordering and link vetting are
 * tested on their own through tables of rows. The slots share no state and can run in any order.
 */
#include "platform/release/appcast.h"

#include "testenvironment.h"

#include <QTest>

namespace {

// Declares both namespace prefixes the items use; without them a prefixed element would make the
// document ill-formed. `items` is inserted unescaped, so a caller must pass well-formed markup.
QByteArray feedOf(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:release=\"https://example.org/xml/release\" "
           "xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel>"
           "<title>Pelicandrop</title><link>https://example.org/</link>" +
           items + "</channel></rss>";
}

} // namespace

class TestAppcast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");

        QTest::newRow("equal") << "1.2.0"
                               << "1.2.0" << 0;
        // As text "1.10" would sort before "1.9", because '1' comes before '9'; as numbers 10
        // beats 9.
        QTest::newRow("numbers, not text") << "1.10"
                                           << "1.9" << 1;
        QTest::newRow("patch") << "1.2.1"
                               << "1.2" << 1;
        QTest::newRow("older") << "0.9.9"
                               << "1.0" << -1;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << 0;
        // An extra letter part makes a version older, whereas the extra number in the "patch" row
        // makes it newer.
        QTest::newRow("pre-release older") << "1.2b1"
                                           << "1.2" << -1;
        QTest::newRow("pre-release steps") << "1.2b2"
                                           << "1.2b1" << 1;
        QTest::newRow("beta before rc") << "2.0-beta"
                                        << "2.0-rc" << -1;
        // The second component has 21 digits, more than a 64-bit integer can hold, and must still
        // rank above 99.
        QTest::newRow("huge numbers") << "1.123456789012345678901"
                                      << "1.99" << 1;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(Appcast::compareVersions(a, b), order);
        // Swapping the arguments must negate the result exactly, so every row also tests the
        // opposite direction.
        QCOMPARE(Appcast::compareVersions(b, a), -order);
    }

    void parse()
    {
        // The atom:link shares its local name with the plain link and comes after it, so a reader
        // that ignored namespaces would end up with the wrong address.
        const auto result = Appcast::parse(
            feedOf("<item><title>Pelicandrop 1.2</title>"
                   "<link>https://example.org/releases/1.2</link>"
                   "<atom:link href=\"https://elsewhere.example/\"/>"
                   "<release:version>1.2.0</release:version>"
                   "<release:shortVersionString>1.2</release:shortVersionString>"
                   "<description><![CDATA[<b>Faster</b> transfers]]></description></item>"
                   "<item><title>No version</title><link>https://example.org/x</link></item>"
                   "<item><title>1.1</title><link>https://example.org/releases/1.1</link>"
                   "<version>1.1</version></item>"));
        QVERIFY2(result.feed, qPrintable(result.error));
        // An item without a version is left out and does not fail the feed: three items go in, two
        // come out, and 1.1 moves up to index 1.
        QCOMPARE(result.feed->items.size(), 2);
        const Appcast::Item &first = result.feed->items.first();
        QCOMPARE(first.version, QStringLiteral("1.2.0"));
        QCOMPARE(first.displayVersion, QStringLiteral("1.2"));
        QCOMPARE(first.title, QStringLiteral("Pelicandrop 1.2"));
        QCOMPARE(first.link, QUrl(QStringLiteral("https://example.org/releases/1.2")));
        // Notes stay the text the feed gave, markup and all: shown as plain text.
        QCOMPARE(first.notes, QStringLiteral("<b>Faster</b> transfers"));
        // This item has no short version string, so the display version falls back to the version
        // itself.
        QCOMPARE(result.feed->items.at(1).displayVersion, QStringLiteral("1.1"));
        QCOMPARE(Appcast::newest(*result.feed)->version, QStringLiteral("1.2.0"));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not XML") << QByteArray("{\"version\":\"9\"}");
        QTest::newRow("unclosed") << QByteArray("<rss><channel><item><version>2</version>");
        QTest::newRow("not RSS") << QByteArray("<html><body>Hello</body></html>");
        QTest::newRow("empty") << QByteArray();
        // Well-formed and with an rss root: what sets this row apart is the DOCTYPE with its
        // entity declaration.
        QTest::newRow("declarations")
            << QByteArray("<!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">]><rss><channel/></rss>");
        // The filler alone reaches the limit, and the wrapper around it pushes the document over.
        QTest::newRow("too large") << feedOf(QByteArray(Appcast::maxFeedBytes, ' '));
    }

    void refused()
    {
        QFETCH(QByteArray, bytes);
        const auto result = Appcast::parse(bytes);
        QVERIFY(!result.feed);
        QVERIFY(!result.error.isEmpty());
    }

    void boundedTexts()
    {
        // Overlong notes are cut to the limit and the item is kept. Each 'n' is one byte and one
        // character, so the two lengths can be compared directly.
        const QByteArray notes(Appcast::maxNotesLength + 100, 'n');
        const auto result = Appcast::parse(
            feedOf("<item><version>1</version><description>" + notes + "</description></item>"));
        QVERIFY(result.feed);
        QCOMPARE(result.feed->items.first().notes.size(), Appcast::maxNotesLength);
    }

    void acceptableLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << "https://example.org/releases/1.2" << true;
        QTest::newRow("http") << "http://example.org/releases/1.2" << false;
        QTest::newRow("file") << "file:///usr/bin/sh" << false;
        // Three slashes leave the host part of the URL empty.
        QTest::newRow("no host") << "https:///path" << false;
        // Scheme and host would pass here; the user name and password alone get the link refused.
        QTest::newRow("user info") << "https://user:pw@example.org/" << false;
        QTest::newRow("empty") << "" << false;
    }

    void acceptableLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, acceptable);
        QCOMPARE(Appcast::isAcceptableLink(QUrl(link)), acceptable);
    }
};

PD_TEST_MAIN(TestAppcast)
#include "tst_appcast.moc"
