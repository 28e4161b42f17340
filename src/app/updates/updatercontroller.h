#pragma once

#include "app/updates/updateframework.h"
#include "app/updates/updatestatus.h"
#include "foundation/applogger.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AlertPresenter;
class Sleeper;
class UpdaterController;

// The checker's delegate: names the feed (under a lock, since a checker may
// ask from any thread) and hands every report to the controller as a queued
// call on the main thread.
class UpdateFeedDelegate final : public UpdateFrameworkDelegate
{
public:
    explicit UpdateFeedDelegate(UpdaterController *controller);

    void setFeed(const std::optional<QString> &feed);
    std::optional<QString> feedUrl() const override;
    void validUpdateFound(const UpdateItem &item) override;
    void noUpdateFound() override;
    void checkAborted(const QString &error) override;
    void updateCycleFinished() override;

private:
    void post(std::function<void(UpdaterController &)> report);

    QPointer<UpdaterController> m_controller;
    mutable QMutex m_mutex;
    std::optional<QString> m_feed;
};

// The one way the application uses the update checker: one silent check when
// the window first shows, a check whenever the user asks (the Help menu, the
// badge), the outcome published as status() with the time of the last
// verdict, and the alerts of a check the user asked for.
//
// Strategy: a user's check is a silent probe first; when the probe finds an
// update, the checker's own user-driven check (its dialog) follows exactly
// once: when the probe's cycle finishes or 400 ms after the find, whichever
// comes first (pendingUserInstall is the one flag both paths clear). The
// checker is made on the first check of either kind and kept.
//
// Without a feed URL (the setting updates/feedURL, empty by default) no check
// is made: the status is noSource from the start, so the window shows no
// badge, and the user's check only tells, as information, that no source is
// set.
//
// Main thread only.
class UpdaterController final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        UpdateFrameworkFactory framework;                // default: the appcast checker
        std::function<std::optional<QUrl>()> feedUrl;    // default: the setting
        std::function<QDateTime()> now;                  // default: the wall clock
        std::function<std::optional<QString>()> version; // default: the stamped version
        LogFunction log;                                 // default: the app logger
        AlertPresenter *alerts = nullptr;                // default: the shared presenter
        Sleeper *sleeper = nullptr;                      // default: the shared sleeper
    };

    static QString feedUrlKey() { return QStringLiteral("updates/feedURL"); }
    // The feed named by the setting, when it is a URL.
    static std::optional<QUrl> configuredFeedUrl();

    // The process's controller, made on first use, never destroyed.
    static UpdaterController &shared();

    explicit UpdaterController(Options options, QObject *parent = nullptr);
    ~UpdaterController() override;

    UpdateStatus status() const { return m_status; }
    std::optional<QDateTime> lastCheckedAt() const { return m_lastCheckedAt; }

    // The launch check: once per process, whoever calls.
    void runLaunchCheck();
    // The user's check (menu, badge).
    void checkForUpdates();

    // The checker's reports, on the main thread (the delegate queues them).
    void handleValidUpdate(const QString &version);
    void handleNoUpdateFound();
    void handleCheckAborted();
    void handleCycleFinished();

    bool hasFramework() const { return m_framework != nullptr; }

Q_SIGNALS:
    void statusChanged(const UpdateStatus &status);
    void lastCheckedAtChanged();

private:
    void ensureController();
    void startBackgroundCheck(const std::optional<QUrl> &feed);
    void startManualProbe(const std::optional<QUrl> &feed);
    void setStatus(const UpdateStatus &status);
    void setStatusQuietly(const UpdateStatus &status);
    void touchLastChecked();
    void installAfterDelay();
    void startUserDrivenCheck();
    enum class AlertStyle : quint8 { warning, information };
    void alert(const QString &title, const QString &text,
               AlertStyle style = AlertStyle::warning);

    Options m_options;
    UpdateStatus m_status = UpdateStatus::checking();
    std::optional<QDateTime> m_lastCheckedAt;
    std::unique_ptr<UpdateFeedDelegate> m_delegate;
    std::unique_ptr<UpdateFramework> m_framework;
    bool m_didRunThisLaunch = false;
    bool m_userInitiatedCheckPending = false;
    bool m_pendingUserInstall = false;
};
