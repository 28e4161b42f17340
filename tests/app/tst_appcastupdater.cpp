/*
 * Runs AppcastUpdater against a local TLS server and compares, in order, what it reports to its
 * delegate. A typical test issues a server certificate, adds a route for /appcast.xml, gives the
 * resulting URL to the delegate and starts a check; it then waits for "finished" and compares the
 * whole event list. The authority made in initTestCase links both ends: it signs the server's
 * certificate and is the one the updater is told to trust. The last test follows a check the user
 * starts through its dialog to the opened release page.
 */
#include "app/updates/appcastupdater.h"
#include "app/updates/updatedialog.h"
#include "platform/release/appcast.h"

#include "fakephone.h"
#include "maintenancefakes.h"
#include "testauthority.h"
#include "testenvironment.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Writes each report of the checker as one line.
class RecordingDelegate final : public UpdateFrameworkDelegate
{
public:
    std::optional<QString> feed;
    // Kept in call order. Tests that compare the whole list therefore fail on a report that is
    // missing, repeated or out of turn.
    QStringList events;

    std::optional<QString> feedUrl() const override { return feed; }
    void validUpdateFound(const UpdateItem &item) override
    {
        events.append(QStringLiteral("valid ") + item.displayVersion + QLatin1Char(' ') +
                      item.link.toString());
    }
    void noUpdateFound() override { events.append(QStringLiteral("none")); }
    // The message is dropped, so the expected lists hold whatever its wording.
    void checkAborted(const QString &) override { events.append(QStringLiteral("aborted")); }
    void updateCycleFinished() override { events.append(QStringLiteral("finished")); }
};

// Builds an RSS document with one item per version and link, in the order given; an empty list
// gives a channel without items. The values go in unescaped, so they must not contain characters
// special to XML, such as an ampersand.
QByteArray feed(const QList<std::pair<QByteArray, QByteArray>> &releases)
{
    QByteArray items;
    for (const auto &[version, link] : releases) {
        items += "<item><title>Pelicandrop " + version + "</title><link>" + link +
                 "</link><release:version>" + version +
                 "</release:version><description>Notes for " + version + "</description></item>";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
           "xmlns:release=\"https://example.org/xml/release\"><channel><title>Pelicandrop</title>" +
           items + "</channel></rss>";
}

} // namespace

class TestAppcastUpdater : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase, before the tests run: options() puts its certificate in the
    // trusted list, and server identities are issued from it.
    Ssl::TlsIdentity m_authority;

    // A feed server trusted through m_authority (or another authority).
    std::unique_ptr<FakePhone> server(const Ssl::TlsIdentity &identity)
    {
        auto phone = std::make_unique<FakePhone>(identity);
        QString error;
        if (!phone->start(&error))
            qWarning("feed server: %s", qPrintable(error));
        return phone;
    }

    AppcastUpdater::Options options(std::chrono::milliseconds timeout = 10s)
    {
        AppcastUpdater::Options o;
        o.authorities = {m_authority.certificate};
        o.connectTimeout = timeout;
        o.requestTimeout = timeout;
        // Fixes the installed version that feed versions are measured against: 0.9 is older, 1.0.0
        // equal, 1.1 newer.
        o.currentVersion = [] { return QStringLiteral("1.0.0"); };
        o.log = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_authority = TestAuthority::makeAuthority();
        QVERIFY(m_authority.isValid());
    }

    void outcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("route"); // "stall": never answers; "none": 404
        QTest::addColumn<QStringList>("expected");

        const QStringList aborted{"aborted", "finished"};
        // The newest release stands between two lower ones, so picking the first or the last item
        // would fail: 1.2.0 must win over 0.9 and 1.1.
        QTest::newRow("update found")
            << 200
            << feed({{"0.9", "https://example.org/0.9"},
                     {"1.2.0", "https://example.org/releases/1.2.0"},
                     {"1.1", "https://example.org/1.1"}})
            << "feed" << QStringList{"valid 1.2.0 https://example.org/releases/1.2.0", "finished"};
        // A release equal to the installed 1.0.0 is no update, so the comparison has to be strict.
        QTest::newRow("up to date")
            << 200
            << feed({{"1.0.0", "https://example.org/1.0"}, {"0.9", "https://example.org/0.9"}})
            << "feed" << QStringList{"none", "finished"};
        QTest::newRow("empty feed") << 200 << feed({}) << "feed" << QStringList{"none", "finished"};
        QTest::newRow("malformed feed")
            << 200 << QByteArray("<rss><channel><item><ver") << "feed" << aborted;
        QTest::newRow("not found") << 404 << QByteArray() << "none" << aborted;
        QTest::newRow("server error") << 500 << QByteArray("oops") << "feed" << aborted;
        QTest::newRow("time-out") << 200 << QByteArray() << "stall" << aborted;
        // 2.0 is newer than 1.0.0, yet a release link that is not https ends the check as aborted
        // instead of reporting "none".
        QTest::newRow("plain http link")
            << 200 << feed({{"2.0", "http://example.org/releases/2.0"}}) << "feed" << aborted;
        QTest::newRow("oversized feed")
            << 200 << QByteArray(Appcast::maxFeedBytes + 1, 'x') << "feed" << aborted;
    }

    void outcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, route);
        QFETCH(QStringList, expected);

        auto feedServer =
            server(TestAuthority::issueServer(m_authority, QStringLiteral("127.0.0.1")));
        if (route == u"feed") {
            feedServer->route("GET", QStringLiteral("/appcast.xml"),
                              [status, body](FakePhoneRequest &, FakePhoneResponse &out) {
                                  out.send(status, body, "application/rss+xml");
                              });
        } else if (route == u"stall") {
            feedServer->route("GET", QStringLiteral("/appcast.xml"),
                              [](FakePhoneRequest &, FakePhoneResponse &out) { out.stall(); });
        }
        RecordingDelegate delegate;
        delegate.feed = feedServer->url(QStringLiteral("/appcast.xml")).toString();
        // Only the stalled row has to sit out its timeout, so it gets 300 ms. The others keep 10
        // s, below the 15 s wait that follows, so the updater can give up before the test does.
        AppcastUpdater updater(&delegate, options(route == u"stall" ? 300ms : 10s));
        updater.checkForUpdatesInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(delegate.events.contains(QStringLiteral("finished")), 15000);
        QCOMPARE(delegate.events, expected);
        QVERIFY(!updater.dialog()); // a background check shows nothing
    }

    void refusesServersItCannotTrust_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another authority") << "authority";
        QTest::newRow("another host name") << "host";
        QTest::newRow("self-signed") << "self";
    }

    void refusesServersItCannotTrust()
    {
        QFETCH(QString, kind);
        Ssl::TlsIdentity identity;
        if (kind == u"authority")
            identity = TestAuthority::issueServer(TestAuthority::makeAuthority(),
                                                  QStringLiteral("127.0.0.1"));
        else if (kind == u"host")
            identity = TestAuthority::issueServer(m_authority, QStringLiteral("127.0.0.2"));
        else
            identity = TestAuthority::makeAuthority(QStringLiteral("127.0.0.1"));
        auto feedServer = server(identity);
        feedServer->route("GET", QStringLiteral("/appcast.xml"),
                          [](FakePhoneRequest &, FakePhoneResponse &out) {
                              // 9.0 would count as an update, so a server accepted by mistake
                              // shows up as "valid" and not as another kind of abort.
                              out.send(200, feed({{"9.0", "https://example.org/9"}}));
                          });
        RecordingDelegate delegate;
        delegate.feed = feedServer->url(QStringLiteral("/appcast.xml")).toString();
        AppcastUpdater updater(&delegate, options());
        updater.checkForUpdateInformation();
        QTRY_VERIFY_WITH_TIMEOUT(delegate.events.contains(QStringLiteral("finished")), 15000);
        QCOMPARE(delegate.events, QStringList({"aborted", "finished"}));
        // Refused in the handshake: not one request reached the server.
        QCOMPARE(feedServer->requestCount(), 0);
    }

    void feedAddressMustBeHttps()
    {
        RecordingDelegate delegate;
        delegate.feed = QStringLiteral("http://127.0.0.1:9/appcast.xml");
        AppcastUpdater updater(&delegate, options());
        updater.checkForUpdatesInBackground();
        // The default wait of 5 s is shorter than the 10 s timeouts from options(), so a check
        // that ran into them would fail here.
        QTRY_VERIFY(delegate.events.contains(QStringLiteral("finished")));
        QCOMPARE(delegate.events, QStringList({"aborted", "finished"}));
    }

    void userCheckOffersTheReleasePage()
    {
        auto events = std::make_shared<EventLog>();
        // Takes the place of the shared workspace before the dialog exists, so opening the release
        // page adds a line to events instead of starting a browser.
        Workspace::setShared(std::make_shared<RecordingWorkspace>(events));
        auto feedServer =
            server(TestAuthority::issueServer(m_authority, QStringLiteral("127.0.0.1")));
        feedServer->route("GET", QStringLiteral("/appcast.xml"),
                          [](FakePhoneRequest &, FakePhoneResponse &out) {
                              out.send(200, feed({{"1.3", "https://example.org/releases/1.3"}}));
                          });
        RecordingDelegate delegate;
        delegate.feed = feedServer->url(QStringLiteral("/appcast.xml")).toString();
        AppcastUpdater::Options o = options();
        o.present = {}; // the real dialog
        AppcastUpdater updater(&delegate, o);
        updater.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(updater.dialog() && updater.dialog()->isVisible(), 15000);
        UpdateDialog *dialog = updater.dialog();
        QVERIFY(dialog->messageText().contains(QStringLiteral("1.3")));
        QVERIFY(dialog->messageText().contains(QStringLiteral("1.0.0")));
        QCOMPARE(dialog->notesText(), QStringLiteral("Notes for 1.3"));
        // The key press below relies on this: Return in a dialog clicks its default button. A
        // Later button with autoDefault would take over that role whenever it had the focus.
        QVERIFY(dialog->openButton()->isDefault());
        QVERIFY(!dialog->laterButton()->autoDefault());

        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY(!updater.dialog());
        QCOMPARE(events->lines, QStringList{"open url: https://example.org/releases/1.3"});
        Workspace::setShared(nullptr);
    }
};

PD_TEST_GUI_MAIN(TestAppcastUpdater)
#include "tst_appcastupdater.moc"
