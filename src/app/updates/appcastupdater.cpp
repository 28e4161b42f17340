/*
 * Runs an update check as a coroutine and turns its one outcome into calls on the delegate. The
 * public checks differ just in the mode they hand to start(), and the mode counts only when a
 * newer release is found: the user-driven check also presents it. fetch() goes from the feed's
 * address through the request and the parser to the version comparison; a step that fails returns
 * an error text, and an Outcome with neither error nor update means there is nothing newer.
 */
#include "app/updates/appcastupdater.h"

#include "app/updates/updatedialog.h"
#include "platform/http/httpsession.h"
#include "platform/release/appcast.h"
#include "platform/tls/systemtlspolicy.h"
#include "ui/seams.h"

#include <QApplication>

AppcastUpdater::AppcastUpdater(UpdateFrameworkDelegate *delegate, QObject *parent)
    : AppcastUpdater(delegate, Options{}, parent)
{
}

AppcastUpdater::AppcastUpdater(UpdateFrameworkDelegate *delegate, Options options, QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_options(std::move(options))
{
    // Empty options are filled in here, so the rest of the class calls them without checking. The
    // default `present` may capture `this` because m_options is a member.
    if (!m_options.currentVersion)
        m_options.currentVersion = [] { return appVersion(); };
    if (!m_options.present) {
        m_options.present = [this](const UpdateItem &item, const QString &current) {
            presentDefault(item, current);
        };
    }
    if (!m_options.log)
        m_options.log = logFunction(AppLogger::app());
}

AppcastUpdater::~AppcastUpdater()
{
    // The dialog's parent is whichever window was active, not this object, so it has to be removed
    // here. The QPointer is null if it has already been closed and deleted.
    if (m_dialog)
        m_dialog->deleteLater();
}

void AppcastUpdater::checkForUpdatesInBackground()
{
    start(Mode::background);
}

void AppcastUpdater::checkForUpdateInformation()
{
    start(Mode::probe);
}

void AppcastUpdater::checkForUpdates()
{
    start(Mode::userDriven);
}

void AppcastUpdater::start(Mode mode)
{
    // `this` is the context of the callback: once the checker is destroyed, the outcome is dropped
    // and the delegate is not called.
    QCoro::connect(fetch(), this, [this, mode](Outcome &&outcome) {
        if (!outcome.error.isEmpty()) {
            m_options.log(LogLevel::warn, QStringLiteral("Update check failed"),
                          LogContext{{QStringLiteral("error"), outcome.error}});
            m_delegate->checkAborted(outcome.error);
        } else if (outcome.update) {
            m_delegate->validUpdateFound(*outcome.update);
            if (mode == Mode::userDriven)
                m_options.present(*outcome.update, m_options.currentVersion());
        } else {
            m_delegate->noUpdateFound();
        }
        m_delegate->updateCycleFinished();
    });
}

QCoro::Task<AppcastUpdater::Outcome> AppcastUpdater::fetch()
{
    const std::optional<QString> feed = m_delegate->feedUrl();
    if (!feed)
        co_return Outcome{std::nullopt, QStringLiteral("no update feed is configured")};
    // Strict parsing refuses malformed addresses instead of repairing them. The host must not be
    // empty because the TLS policy below is built for it.
    const QUrl url(*feed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        co_return Outcome{std::nullopt, QStringLiteral("the update feed's address is not https")};

    HttpSession::Config config;
    config.tls = std::make_shared<SystemTlsPolicy>(url.host(), m_options.authorities);
    config.connectTimeout = m_options.connectTimeout;
    config.idleTimeout = m_options.requestTimeout;
    config.requestTimeout = m_options.requestTimeout;
    // The session lives in this frame: it outlives the request even when the
    // checker goes first (the result then finds nobody to tell).
    auto session = std::make_unique<HttpSession>(config);
    HttpRequest request = HttpRequest::get(url);
    request.setHeader(QByteArrayLiteral("Accept"),
                      QByteArrayLiteral("application/rss+xml, application/xml, text/xml"));
    request.target = HttpResponseTarget::memory(Appcast::maxFeedBytes);
    // Read before the co_await: the checker may be gone when the coroutine resumes, so nothing
    // after that point may touch a member.
    const QString currentVersion = m_options.currentVersion();
    const HttpResult result = co_await session->send(std::move(request));

    if (!result.ok())
        co_return Outcome{std::nullopt, result.error().description() + QStringLiteral(" (") +
                                            result.error().detail() + QLatin1Char(')')};
    const HttpResponse &response = result.response();
    if (response.status != 200)
        co_return Outcome{std::nullopt,
                          QStringLiteral("the update feed answered HTTP %1").arg(response.status)};
    const Appcast::ParseResult parsed = Appcast::parse(response.body);
    if (!parsed.feed)
        co_return Outcome{std::nullopt, parsed.error};
    const std::optional<Appcast::Item> newest = Appcast::newest(*parsed.feed);
    // An empty feed and a newest release equal to or older than the running version both end as
    // "no update", not as an error. The link is checked only afterwards, so a bad link on an old
    // release does not fail the check.
    if (!newest || Appcast::compareVersions(newest->version, currentVersion) <= 0)
        co_return Outcome{};
    if (!Appcast::isAcceptableLink(newest->link))
        co_return Outcome{std::nullopt,
                          QStringLiteral("the release's link is not an https address")};
    co_return Outcome{
        UpdateItem{newest->displayVersion, newest->title, newest->link, newest->notes}, QString()};
}

void AppcastUpdater::presentDefault(const UpdateItem &item, const QString &currentVersion)
{
    // A dialog still open is refilled and brought to the front, so repeated checks do not stack
    // windows.
    if (m_dialog) {
        m_dialog->setUpdate(item, currentVersion);
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    m_dialog = new UpdateDialog(QApplication::activeWindow());
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setUpdate(item, currentVersion);
    // The link is read when the user accepts, since setUpdate() may have replaced the release in
    // the meantime; the captured one serves only if the dialog pointer is null.
    connect(m_dialog, &QDialog::accepted, m_dialog, [link = item.link, dialog = m_dialog] {
        Workspace::shared().openUrl(dialog ? dialog->update().link : link);
    });
    // open() returns at once, unlike exec(), so start() goes on to report the end of the cycle
    // while the dialog is still up.
    m_dialog->open();
}
