/*
 * Plays both sides of UpdaterController: the tests call it as a window would, and answer it
 * through the delegate as the update framework would. Framework calls, log lines, alerts and
 * status changes land in one shared event log, so a test compares a single ordered list and
 * catches a wrong order as well as a missing step. Reports from the delegate are queued, so a test
 * has to run the event loop before it looks at the result. Time comes from a fixed clock and
 * delays end only when the test releases them. The last tests cover the badge: its look for a
 * status, its age text and its click.
 */
#include "app/updates/updatercontroller.h"
#include "app/updates/updatestatusbadge.h"
#include "ui/style.h"

#include "maintenancefakes.h"
#include "testenvironment.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

// The checker as the controller drives it: every call is a line of the
// event log; the test plays the checker's reports through the delegate.
class FakeFramework final : public UpdateFramework
{
public:
    explicit FakeFramework(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }
    void checkForUpdatesInBackground() override
    {
        m_log->lines.append(QStringLiteral("framework: background check"));
    }
    void checkForUpdateInformation() override
    {
        m_log->lines.append(QStringLiteral("framework: probe"));
    }
    void checkForUpdates() override
    {
        m_log->lines.append(QStringLiteral("framework: user-driven check"));
    }

private:
    // Shared with the rig and its alerts, so framework lines interleave with the others in the
    // order they happened.
    std::shared_ptr<EventLog> m_log;
};

// Sleeps until the test releases every sleeper.
class ManualSleeper final : public QObject, public Sleeper
{
    Q_OBJECT
public:
    using Sleeper::sleep;
    // Ignores both arguments: neither the length of the delay nor a cancelled token ends the wait,
    // only release() does. The count goes up before the wait begins.
    QCoro::Task<> sleep(std::chrono::milliseconds, CancellationToken) override
    {
        ++waiting;
        co_await qCoro(this, &ManualSleeper::released);
    }
    // One emission resumes every coroutine waiting at that moment. The count is cleared first,
    // because a resumed coroutine may sleep again during the emission and must then be counted as
    // a new sleeper.
    void release()
    {
        waiting = 0;
        Q_EMIT released();
    }
    int waiting = 0;

Q_SIGNALS:
    void released();
};

} // namespace

class TestUpdaterController : public QObject
{
    Q_OBJECT

private:
    // A controller with all its surroundings replaced. The options hold raw pointers to the alerts
    // and the sleeper, and the lambdas capture this, so the controller is declared last: it is
    // destroyed first, while everything it points to still exists.
    struct Rig
    {
        // Declared before the alerts, whose initializer uses it.
        std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
        RecordingAlerts alerts{events};
        ManualSleeper sleeper;
        std::optional<QUrl> feed = QUrl(QStringLiteral("https://example.org/appcast.xml"));
        std::optional<QString> version = QStringLiteral("1.0.0");
        // Not owned. Null until the controller asks the factory for a framework, so a test may
        // report through it only after that.
        UpdateFrameworkDelegate *delegate = nullptr;
        // Counts factory calls; a value of 1 after several checks shows that the controller keeps
        // one framework and reuses it.
        int frameworksMade = 0;
        // A fixed time, so the recorded check time can be compared for equality.
        QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());
        std::unique_ptr<UpdaterController> controller;

        explicit Rig(std::optional<QUrl> startFeed = QUrl(QStringLiteral(
                         "https://example.org/appcast.xml")))
            : feed(std::move(startFeed))
        {
            UpdaterController::Options options;
            options.framework = [this](UpdateFrameworkDelegate *d) {
                delegate = d;
                ++frameworksMade;
                return std::make_unique<FakeFramework>(events);
            };
            // Reads the member at each call instead of capturing a value, so a test can change or
            // reset the feed while the controller lives.
            options.feedUrl = [this] { return feed; };
            options.now = [this] { return now; };
            options.version = [this] { return version; };
            options.log = recordingLog(events);
            options.alerts = &alerts;
            options.sleeper = &sleeper;
            controller = std::make_unique<UpdaterController>(options);
            // Connected after construction, so the initial status leaves no line in the log. With
            // the controller as context, the connection ends together with it.
            QObject::connect(controller.get(), &UpdaterController::statusChanged, controller.get(),
                             [this](const UpdateStatus &status) {
                                 events->lines.append(QStringLiteral("status: ") + status.text());
                             });
        }

        // The delegate's reports arrive as queued calls: let them run.
        void settle() { QCoreApplication::processEvents(); }

        // Empties the log as it returns it, so each comparison covers only what happened since the
        // last call.
        QStringList take()
        {
            QStringList lines = events->lines;
            events->lines.clear();
            return lines;
        }
    };

    static QStringList setUp()
    {
        return {};
    }

private Q_SLOTS:
    void launchCheckRunsOnce()
    {
        Rig rig;
        // With a feed set, the status is "checking" before any check has been started.
        QCOMPARE(rig.controller->status(), UpdateStatus::checking());
        rig.controller->runLaunchCheck();
        rig.controller->runLaunchCheck(); // a second window
        QCOMPARE(rig.frameworksMade, 1);
        const QStringList expected =
            setUp() + QStringList{"log info: Starting background update check",
                                  "framework: background check"};
        QCOMPARE(rig.take(), expected);
        // Starting a check records no time; there has been no verdict yet.
        QVERIFY(!rig.controller->lastCheckedAt());
    }

    void backgroundVerdicts()
    {
        Rig rig;
        rig.controller->runLaunchCheck();
        rig.take();
        // Only the version is filled in; the other three fields stay empty.
        rig.delegate->validUpdateFound({QStringLiteral("1.2"), {}, {}, {}});
        rig.delegate->updateCycleFinished();
        rig.settle();
        // A background find shows nothing and starts no user-driven check.
        QCOMPARE(rig.take(), QStringList({"status: updateAvailable(1.2)",
                                          "log info: Update status \u2192 updateAvailable(1.2)"}));
        // The time comes from the injected clock, so it matches exactly.
        QCOMPARE(rig.controller->lastCheckedAt(), rig.now);
        rig.sleeper.release();
        QCOMPARE(rig.sleeper.waiting, 0);
    }

    // Each row is a script: the words in "reports" are played in order after a user's check has
    // begun. An empty "version" stands for an unknown one, and "finalStatus" is the status name
    // without its version.
    void userCheckOutcomes_data()
    {
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("finalStatus");

        // What a user's check logs before any report arrives; every row begins with these three
        // lines.
        const QStringList start{"status: checking",
                                "log info: Starting user-initiated update check",
                                "framework: probe"};
        QTest::newRow("up to date")
            << QStringList{"none", "finished"} << "1.0.0"
            << start + QStringList{"status: upToDate", "log info: Update status \u2192 upToDate",
                                   "info: You're Up to Date / Pelicandrop 1.0.0 is currently "
                                   "the newest version available."}
            << "upToDate";
        // Without a version the message leaves the number out. No "finished" is played here, so
        // the message does not depend on the end of the cycle.
        QTest::newRow("up to date, no version")
            << QStringList{"none"} << ""
            << start + QStringList{"status: upToDate", "log info: Update status \u2192 upToDate",
                                   "info: You're Up to Date / You have the newest version "
                                   "available."}
            << "upToDate";
        // With no verdict to fall back on, an abort becomes one itself: unreachable, a warning in
        // the log and an alert for the user.
        QTest::newRow("aborted before a verdict")
            << QStringList{"aborted", "finished"} << "1.0.0"
            << start +
                   QStringList{"status: unreachable",
                               "log warn: Update status \u2192 unreachable (check aborted "
                               "before a verdict)",
                               "alert: Couldn\u2019t Check for Updates / We couldn\u2019t reach "
                               "the update service. Check your internet connection and try "
                               "again later."}
            << "unreachable";
        // The verdict already given stands. The abort adds a log line, but no status change and no
        // second message.
        QTest::newRow("aborted after a verdict")
            << QStringList{"none", "aborted"} << "1.0.0"
            << start + QStringList{"status: upToDate", "log info: Update status \u2192 upToDate",
                                   "info: You're Up to Date / Pelicandrop 1.0.0 is currently "
                                   "the newest version available.",
                                   "log info: Update check aborted after a verdict (benign); "
                                   "keeping status"}
            << "upToDate";
        // Found: the user-driven check starts once, whichever comes first.
        const QStringList found =
            start + QStringList{"status: updateAvailable(2.0)",
                                "log info: Update status \u2192 updateAvailable(2.0)"};
        QTest::newRow("found, cycle ends first")
            << QStringList{"valid", "finished", "delay"} << "1.0.0"
            << found + QStringList{"framework: user-driven check"} << "updateAvailable";
        QTest::newRow("found, delay ends first")
            << QStringList{"valid", "delay", "finished"} << "1.0.0"
            << found + QStringList{"framework: user-driven check"} << "updateAvailable";
    }

    void userCheckOutcomes()
    {
        QFETCH(QStringList, reports);
        QFETCH(QString, version);
        QFETCH(QStringList, expected);
        QFETCH(QString, finalStatus);

        Rig rig;
        // The controller asks for the version through the options, so setting it after
        // construction is early enough.
        rig.version = version.isEmpty() ? std::nullopt : std::optional(version);
        // Brings the controller to an earlier verdict first, so that the return to "checking" is a
        // real change; the lines from this phase are then dropped.
        rig.controller->runLaunchCheck();
        rig.delegate->noUpdateFound();
        rig.settle();
        QCOMPARE(rig.controller->status(), UpdateStatus::upToDate());
        rig.take();

        // A user's check after an earlier verdict shows "checking" again.
        rig.controller->checkForUpdates();
        QCOMPARE(rig.controller->status(), UpdateStatus::checking());
        for (const QString &report : reports) {
            if (report == u"valid")
                rig.delegate->validUpdateFound({QStringLiteral("2.0"), {}, {}, {}});
            else if (report == u"none")
                rig.delegate->noUpdateFound();
            else if (report == u"aborted")
                rig.delegate->checkAborted(QStringLiteral("offline"));
            else if (report == u"finished")
                rig.delegate->updateCycleFinished();
            else if (report == u"delay")
                rig.sleeper.release();
            // Settling after each report lets the controller handle it before the next one, which
            // makes the order in the row the order it sees.
            rig.settle();
        }
        // Wakes whatever still sleeps. In the "found" rows this is a second release after "delay",
        // and the user-driven check must still appear only once.
        rig.sleeper.release();
        rig.settle();
        QCOMPARE(rig.take(), expected);
        // Cuts at the bracket: "updateAvailable(2.0)" becomes "updateAvailable", while "upToDate"
        // stays whole.
        QCOMPARE(rig.controller->status().text().section(QLatin1Char('('), 0, 0), finalStatus);
        QCOMPARE(rig.frameworksMade, 1);
    }

    // The default: no feed is set. No check runs, the window shows no badge
    // from the start, and the user's check only informs.
    void withoutFeedNoCheckRuns_data()
    {
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("launch") << false << QStringList{};
        QTest::newRow("user") << true
                              << QStringList{"info: No Update Source / No update source is set, "
                                             "so Pelicandrop doesn\u2019t check for updates."};
    }

    void withoutFeedNoCheckRuns()
    {
        QFETCH(bool, userInitiated);
        QFETCH(QStringList, expected);
        Rig rig(std::nullopt);
        // A child widget counts as visible only when its parent is shown. With the bar shown, a
        // badge that is not visible was hidden for its own reasons. The bar owns the badge and
        // goes before the rig, so the badge never outlives the controller.
        QWidget bar;
        auto *badge = new UpdateStatusBadge(rig.controller.get(), &bar);
        bar.show();
        QCOMPARE(rig.controller->status(), UpdateStatus::noSource());
        QVERIFY(!badge->isVisible());

        if (userInitiated)
            rig.controller->checkForUpdates();
        else
            rig.controller->runLaunchCheck();
        rig.settle();
        // Never "Checking…", never a warning: nothing was checked.
        QCOMPARE(rig.take(), expected);
        QCOMPARE(rig.controller->status(), UpdateStatus::noSource());
        QVERIFY(!badge->isVisible());
        QCOMPARE(rig.controller->lastCheckedAt(), std::nullopt);
        // The delegate gives the same answer as the feed option. It exists here although no check
        // ran.
        QCOMPARE(rig.delegate->feedUrl(), std::nullopt);
    }

    // The setting can change while the program runs: the badge follows.
    void badgeOnlyWhileASourceIsSet()
    {
        Rig rig;
        QWidget bar;
        auto *badge = new UpdateStatusBadge(rig.controller.get(), &bar);
        bar.show();
        QVERIFY(badge->isVisible());

        // Nothing announces this change; the next check reads the feed again and finds it gone.
        // The log then goes straight to "noSource" without a "checking" line.
        rig.feed.reset();
        rig.controller->checkForUpdates();
        rig.settle();
        QCOMPARE(rig.take(), QStringList({"status: noSource",
                                          "info: No Update Source / No update source is set, so "
                                          "Pelicandrop doesn\u2019t check for updates."}));
        QVERIFY(!badge->isVisible());

        rig.feed = QUrl(QStringLiteral("https://example.org/appcast.xml"));
        rig.controller->checkForUpdates();
        // Checked without settling: the status and the badge change within the call itself.
        QCOMPARE(rig.controller->status(), UpdateStatus::checking());
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->label(), QStringLiteral("Checking\u2026"));
    }

    void feedUrlFromSettings()
    {
        QSettings settings(QStringLiteral("Pelicandrop"), QStringLiteral("Pelicandrop"));
        // Clears a value that may be left in the stored settings, so the first comparison really
        // tests the unset case.
        settings.remove(UpdaterController::feedUrlKey());
        QCOMPARE(UpdaterController::configuredFeedUrl(), std::nullopt);
        settings.setValue(UpdaterController::feedUrlKey(),
                          QStringLiteral("https://example.org/appcast.xml"));
        // Writes the value out before it is read back through the controller's own function.
        settings.sync();
        QCOMPARE(UpdaterController::configuredFeedUrl(),
                 QUrl(QStringLiteral("https://example.org/appcast.xml")));
        // Leaves no feed behind for whatever reads these settings next.
        settings.remove(UpdaterController::feedUrlKey());
    }

    void badgeLook_data()
    {
        QTest::addColumn<UpdateStatus>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QColor>("tint"); // invalid: the palette's secondary text
        QTest::addColumn<QString>("help");

        // The 1.2 in the help text comes from the status, not from the program version that
        // badgeLook() passes in.
        QTest::newRow("update available")
            << UpdateStatus::updateAvailable(QStringLiteral("1.2")) << "Update available"
            << "arrow.down.circle.fill" << QColor::fromRgbF(0.05f, 0.58f, 0.53f)
            << "Version 1.2 is available. Click to install.";
        QTest::newRow("checking") << UpdateStatus::checking() << "Checking\u2026"
                                  << "arrow.triangle.2.circlepath" << QColor()
                                  << "Checking for updates\u2026";
        // The one row whose help text uses the passed version and age: "Version ", then "0.1.0",
        // then the suffix.
        QTest::newRow("up to date")
            << UpdateStatus::upToDate() << "Latest version"
            << "checkmark.circle" << QColor() << "Version 0.1.0 \u00B7 checked 5m ago";
        QTest::newRow("unreachable")
            << UpdateStatus::unreachable() << "Unable to check for updates"
            << "exclamationmark.triangle" << QColor::fromRgbF(0.82f, 0.53f, 0.0f)
            << "Check your internet connection and try again.";
    }

    void badgeLook()
    {
        QFETCH(UpdateStatus, status);
        QFETCH(QString, label);
        QFETCH(QString, symbol);
        QFETCH(QColor, tint);
        QFETCH(QString, help);
        QPalette palette;
        QCOMPARE(UpdateBadgeLook::label(status), label);
        QCOMPARE(UpdateBadgeLook::symbolName(status), symbol);
        // An invalid color in the row means "take the secondary text color". It is worked out from
        // the same palette, so the result does not depend on the desktop's theme.
        QCOMPARE(UpdateBadgeLook::tint(status, palette),
                 tint.isValid() ? tint : Style::secondaryText(palette));
        QCOMPARE(UpdateBadgeLook::helpText(status, QStringLiteral("0.1.0"),
                                           QStringLiteral(" \u00B7 checked 5m ago")),
                 help);
    }

    // The rows sit on both sides of each change of unit, and ages round down: 3599 s is 59m, 3600
    // s is 1h, and 86340 s is still 23h. A check time ahead of the clock, as after the clock was
    // set back, reads "just now".
    void checkTime_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("in the future") << qint64(-300) << " \u00B7 checked just now";
        QTest::newRow("59 s") << qint64(59) << " \u00B7 checked just now";
        QTest::newRow("60 s") << qint64(60) << " \u00B7 checked 1m ago";
        QTest::newRow("59 min 59 s") << qint64(3599) << " \u00B7 checked 59m ago";
        QTest::newRow("60 min") << qint64(3600) << " \u00B7 checked 1h ago";
        QTest::newRow("23 h 59 min") << qint64(86340) << " \u00B7 checked 23h ago";
        QTest::newRow("24 h") << qint64(86400) << " \u00B7 checked 1d ago";
        QTest::newRow("10 days") << qint64(864000) << " \u00B7 checked 10d ago";
    }

    void checkTime()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, suffix);
        const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());
        // The sign is turned round, so -300 puts the check five minutes after now.
        QCOMPARE(UpdateBadgeLook::relativeCheckTime(now.addSecs(-secondsAgo), now), suffix);
        // Without a check time there is no suffix at all.
        QCOMPARE(UpdateBadgeLook::relativeCheckTime(std::nullopt, now), QString());
    }

    void badgeFollowsTheControllerAndChecksOnClick()
    {
        Rig rig;
        // The badge has its own clock, two hours ahead of the rig's. The controller stamps the
        // verdict with the rig's time, hence "checked 2h ago" below.
        UpdateStatusBadge badge(rig.controller.get(), nullptr,
                                [&rig] { return rig.now.addSecs(7200); });
        QCOMPARE(badge.label(), QStringLiteral("Checking\u2026"));
        QCOMPARE(badge.toolTip(), QStringLiteral("Checking for updates\u2026"));

        // Has to come before the report, since the test needs the delegate that the factory hands
        // over.
        rig.controller->runLaunchCheck();
        rig.delegate->noUpdateFound();
        rig.settle();
        QCOMPARE(badge.label(), QStringLiteral("Latest version"));
        QCOMPARE(badge.helpText(), QStringLiteral("Version ") + UpdateBadgeLook::appVersion() +
                                       QStringLiteral(" \u00B7 checked 2h ago"));
        QCOMPARE(badge.accessibleName(),
                 QStringLiteral("Update status: Latest version. ") + badge.helpText());
        // Kept to show further down that the size hint follows the label, which a layout needs to
        // make room for the new text.
        const QSize upToDateSize = badge.sizeHint();

        rig.take();
        badge.show();
        QTest::mouseClick(&badge, Qt::LeftButton);
        // Compared without settling: the click starts the probe directly.
        QCOMPARE(rig.take(),
                 QStringList({"status: checking", "log info: Starting user-initiated update check",
                              "framework: probe"}));
        QCOMPARE(badge.label(), QStringLiteral("Checking\u2026"));
        QVERIFY(badge.sizeHint() != upToDateSize);
    }
};

// The classes with Q_OBJECT are defined in this source file, so their moc output has to be
// included here, after the definitions.
PD_TEST_GUI_MAIN(TestUpdaterController)
#include "tst_updatercontroller.moc"
