/*
 * Runs the update checks and turns the checker's reports into a status, a check time and alerts.
 * Both the launch check and the user's check make the checker if needed, read the feed, set the
 * status and hand the feed to the delegate before the checker starts. Reports come back through
 * the delegate as queued calls to the handle methods. Two flags carry a user's request across
 * those turns of the event loop: m_userInitiatedCheckPending until a verdict or an early abort
 * answers it, then m_pendingUserInstall until the user-driven check starts.
 */
#include "app/updates/updatercontroller.h"

#include "app/updates/appcastupdater.h"
#include "app/updates/updatetexts.h"
#include "foundation/usersettings.h"
#include "platform/release/appversion.h"
#include "ui/seams.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <chrono>

namespace {

// Bounds the wait for the probe's cycle to end, so a late or absent end report cannot hold back
// the user-driven check.
constexpr std::chrono::milliseconds installDelay{400};

} // namespace

// ---- UpdateFeedDelegate ----

UpdateFeedDelegate::UpdateFeedDelegate(UpdaterController *controller)
    : m_controller(controller)
{
}

// Called ahead of each check that the controller starts, so feedUrl() answers with the setting as
// it was read for that check.
void UpdateFeedDelegate::setFeed(const std::optional<QString> &feed)
{
    QMutexLocker lock(&m_mutex);
    m_feed = feed;
}

std::optional<QString> UpdateFeedDelegate::feedUrl() const
{
    QMutexLocker lock(&m_mutex);
    return m_feed;
}

// Only the version travels on, copied into the queued call, because `item` is a reference that
// need not live until the main loop gets there.
void UpdateFeedDelegate::validUpdateFound(const UpdateItem &item)
{
    const QString version = item.displayVersion;
    post([version](UpdaterController &controller) { controller.handleValidUpdate(version); });
}

void UpdateFeedDelegate::noUpdateFound()
{
    post([](UpdaterController &controller) { controller.handleNoUpdateFound(); });
}

void UpdateFeedDelegate::checkAborted(const QString &)
{
    post([](UpdaterController &controller) { controller.handleCheckAborted(); });
}

void UpdateFeedDelegate::updateCycleFinished()
{
    post([](UpdaterController &controller) { controller.handleCycleFinished(); });
}

// Queued calls from one thread arrive in the order they were posted. That matters for a probe that
// finds an update: handleValidUpdate must have set m_pendingUserInstall before handleCycleFinished
// looks at it.
void UpdateFeedDelegate::post(std::function<void(UpdaterController &)> report)
{
    // Always a later turn of the main loop, also from the main thread: the
    // controller never runs inside the checker's own call.
    UpdaterController *controller = m_controller.data();
    if (!controller)
        return;
    QMetaObject::invokeMethod(
        controller,
        [guard = QPointer<UpdaterController>(controller), report = std::move(report)] {
            if (guard)
                report(*guard);
        },
        Qt::QueuedConnection);
}

// ---- UpdaterController ----

std::optional<QUrl> UpdaterController::configuredFeedUrl()
{
    // Trimmed first, so a setting of nothing but spaces counts as no feed.
    const QString text = UserSettings::value(feedUrlKey()).toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Strict mode refuses a malformed address, where Qt's tolerant default would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

UpdaterController &UpdaterController::shared()
{
    static UpdaterController *controller = new UpdaterController(Options{});
    return *controller;
}

UpdaterController::UpdaterController(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // The function options are filled in once here, so the other methods call them without
    // testing. `alerts` and `sleeper` may stay null; they are resolved where they are used.
    if (!m_options.framework) {
        m_options.framework = [](UpdateFrameworkDelegate *delegate) {
            return std::make_unique<AppcastUpdater>(delegate);
        };
    }
    if (!m_options.feedUrl)
        m_options.feedUrl = &UpdaterController::configuredFeedUrl;
    if (!m_options.now)
        m_options.now = &QDateTime::currentDateTime;
    if (!m_options.version)
        m_options.version = &AppVersion::shortVersionString;
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::app());
    // Without a feed no check will ever run: the badge must not wait for one.
    if (!m_options.feedUrl())
        m_status = UpdateStatus::noSource();
}

// Members go in reverse order of declaration, so m_framework is destroyed while the delegate it
// reports to still exists. Keep m_delegate declared before it.
UpdaterController::~UpdaterController() = default;

// The delegate is made first because the factory needs its address, which moving the unique_ptr
// does not change. If the factory returns null, m_framework stays empty, hence the tests before
// its use, and the next check tries again.
void UpdaterController::ensureController()
{
    if (m_framework)
        return;
    auto delegate = std::make_unique<UpdateFeedDelegate>(this);
    auto framework = m_options.framework(delegate.get());
    m_delegate = std::move(delegate);
    m_framework = std::move(framework);
}

void UpdaterController::runLaunchCheck()
{
    if (m_didRunThisLaunch)
        return;
    // Set even when no feed turns out to be configured: a feed entered later in the same run is
    // first used by a user's check.
    m_didRunThisLaunch = true;
    ensureController();
    // Read once and passed on, so the status and the check rest on the same answer.
    const std::optional<QUrl> feed = m_options.feedUrl();
    setStatusQuietly(feed ? UpdateStatus::checking() : UpdateStatus::noSource());
    startBackgroundCheck(feed);
}

void UpdaterController::startBackgroundCheck(const std::optional<QUrl> &feed)
{
    // Without a feed this clears the one left from an earlier check. The encoded form is plain
    // ASCII: an "é" in the path goes out as "%C3%A9".
    if (m_delegate)
        m_delegate->setFeed(feed ? std::optional<QString>(feed->toString(QUrl::FullyEncoded))
                                 : std::nullopt);
    // Without a feed nothing is checked and nobody is told: the status
    // already says there is no source.
    if (!feed)
        return;
    m_options.log(LogLevel::info, QStringLiteral("Starting background update check"), {});
    if (m_framework)
        m_framework->checkForUpdatesInBackground();
}

// The setting is read again on every call, so a changed feed takes effect without a restart. Going
// back to `checking` also matters to handleCheckAborted, which takes any other status to mean that
// a verdict is in.
void UpdaterController::checkForUpdates()
{
    ensureController();
    const std::optional<QUrl> feed = m_options.feedUrl();
    setStatusQuietly(feed ? UpdateStatus::checking() : UpdateStatus::noSource());
    startManualProbe(feed);
}

void UpdaterController::startManualProbe(const std::optional<QUrl> &feed)
{
    if (m_delegate)
        m_delegate->setFeed(feed ? std::optional<QString>(feed->toString(QUrl::FullyEncoded))
                                 : std::nullopt);
    if (!feed) {
        // Nothing failed: the user only learns that no source is set.
        alert(UpdateTexts::noUpdateSourceTitle(), UpdateTexts::noUpdateSource(),
              AlertStyle::information);
        return;
    }
    m_options.log(LogLevel::info, QStringLiteral("Starting user-initiated update check"), {});
    // Marks that somebody waits for an answer. The handler that gives it clears the flag, so one
    // request does not bring two alerts.
    m_userInitiatedCheckPending = true;
    if (m_framework)
        m_framework->checkForUpdateInformation();
}

void UpdaterController::handleValidUpdate(const QString &version)
{
    setStatus(UpdateStatus::updateAvailable(version));
    if (m_userInitiatedCheckPending) {
        // Cleared before the user-driven check can start: that check reports its find here too,
        // and with the flag still set it would schedule yet another one.
        m_userInitiatedCheckPending = false;
        m_pendingUserInstall = true;
        installAfterDelay();
    }
}

// The flag is tested again when the sleep ends. If the probe's cycle finishes 50 ms after the
// find, handleCycleFinished starts the check and clears the flag, and the wake-up at 400 ms does
// nothing.
void UpdaterController::installAfterDelay()
{
    Sleeper &sleeper = m_options.sleeper ? *m_options.sleeper : Sleeper::shared();
    QCoro::connect(sleeper.sleep(installDelay), this, [this] {
        if (m_pendingUserInstall)
            startUserDrivenCheck();
    });
}

// Every cycle ends here, also that of a background check and of the user-driven check itself; the
// flag is false for those and nothing follows.
void UpdaterController::handleCycleFinished()
{
    if (m_pendingUserInstall)
        startUserDrivenCheck();
}

void UpdaterController::startUserDrivenCheck()
{
    // Cleared first, or the end of the cycle started below would start it again. The checker reads
    // the feed that the probe left in the delegate.
    m_pendingUserInstall = false;
    if (m_framework)
        m_framework->checkForUpdates();
}

void UpdaterController::handleNoUpdateFound()
{
    setStatus(UpdateStatus::upToDate());
    if (m_userInitiatedCheckPending) {
        // Cleared before the alert, so a report handled while the alert is open cannot raise a
        // second one.
        m_userInitiatedCheckPending = false;
        alert(UpdateTexts::upToDateTitle(),
              UpdateTexts::upToDateText(m_options.version().value_or(QString())),
              AlertStyle::information);
    }
}

void UpdaterController::handleCheckAborted()
{
    // An abort counts as a check for the time shown, even when the status stays as it is.
    touchLastChecked();
    // A verdict has already replaced `checking`, for example with updateAvailable(1.2.0), and a
    // late abort must not overwrite it.
    if (m_status.kind != UpdateStatus::Kind::checking) {
        m_options.log(
            LogLevel::info,
            QStringLiteral("Update check aborted after a verdict (benign); keeping status"), {});
        return;
    }
    // The quiet variant, because the time is already noted above and the log entry below is a
    // warning.
    setStatusQuietly(UpdateStatus::unreachable());
    m_options.log(
        LogLevel::warn,
        QStringLiteral("Update status \u2192 unreachable (check aborted before a verdict)"), {});
    if (m_userInitiatedCheckPending) {
        m_userInitiatedCheckPending = false;
        alert(UpdateTexts::cannotCheckTitle(), UpdateTexts::serviceUnreachable());
    }
}

// For verdicts: besides the status it records the time and writes to the log, even when the status
// is the same as before.
void UpdaterController::setStatus(const UpdateStatus &status)
{
    setStatusQuietly(status);
    touchLastChecked();
    m_options.log(LogLevel::info, QStringLiteral("Update status \u2192 ") + status.text(), {});
}

// Stores before it signals, so a slot that reads status() sees the new value. An equal status is
// not announced: the first launch check sets `checking` over the initial `checking` and emits
// nothing.
void UpdaterController::setStatusQuietly(const UpdateStatus &status)
{
    const bool changed = !(m_status == status);
    m_status = status;
    if (changed)
        Q_EMIT statusChanged(m_status);
}

// Signals even when the status did not change, since the badge's tooltip shows this time.
void UpdaterController::touchLastChecked()
{
    m_lastCheckedAt = m_options.now();
    Q_EMIT lastCheckedAtChanged();
}

void UpdaterController::alert(const QString &title, const QString &text, AlertStyle style)
{
    AlertPresenter &alerts = m_options.alerts ? *m_options.alerts : AlertPresenter::shared();
    // On the window the user works in, when there is one.
    if (style == AlertStyle::information)
        alerts.inform(QApplication::activeWindow(), title, text);
    else
        alerts.present(QApplication::activeWindow(), title, text);
}
