/*
 * Builds the texts of the end-of-batch notifications, posts them over D-Bus, and passes batch
 * progress on to the launcher entry and to listeners in the process. The constructor sends one
 * query to the notification server, and its successful answer opens the gate that each post
 * checks. Replies come back through the event loop to watchers owned by the service. Progress does
 * not depend on that gate.
 */
#include "app/transfers/notificationservice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

QString newIdentifier(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString files(qint64 count)
{
    // Only exactly 1 is singular: "1 file", but "0 files" and "2 files".
    return QString::number(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

} // namespace

UserNotification UserNotification::complete(qint64 count, const QString &direction, bool sound)
{
    UserNotification notification;
    notification.identifier = newIdentifier(QStringLiteral("transfer-complete-"));
    notification.category = QStringLiteral("transfer.complete");
    notification.title = QStringLiteral("Transfer Complete");
    notification.body = files(count) + QStringLiteral(" transferred ") + direction;
    if (sound)
        notification.soundName = QStringLiteral("complete");
    return notification;
}

UserNotification UserNotification::incomplete(qint64 completed, qint64 failed,
                                              const QString &direction, bool sound)
{
    UserNotification notification;
    notification.identifier = newIdentifier(QStringLiteral("transfer-failed-"));
    notification.category = QStringLiteral("transfer.error");
    notification.title = QStringLiteral("Transfer Incomplete");
    // With nothing completed the count of failures needs its own noun, so 0 and 1 give "1 file
    // failed (…)" where 3 and 2 give "3 transferred, 2 failed (…)".
    if (completed > 0)
        notification.body = QString::number(completed) + QStringLiteral(" transferred, ") +
                            QString::number(failed) + QStringLiteral(" failed (") + direction +
                            u')';
    else
        notification.body = files(failed) + QStringLiteral(" failed (") + direction + u')';
    if (sound)
        notification.soundName = QStringLiteral("dialog-warning");
    return notification;
}

NotificationService::NotificationService(const QDBusConnection &bus, LogFunction log,
                                         QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_log(log ? std::move(log) : logFunction(AppLogger::app()))
    , m_launcher(bus)
{
    // Comes after the members are set up because it uses the bus and, when there is no connection,
    // logs at once.
    askForAuthorization();
}

NotificationService::~NotificationService() = default;

// The first call also sends the server query. Its answer needs the event loop, so a notification
// posted in the same turn as that first call is dropped.
NotificationService &NotificationService::shared()
{
    // Never released: answers may still arrive while the application ends.
    static NotificationService *const service =
        new NotificationService(QDBusConnection::sessionBus());
    return *service;
}

void NotificationService::askForAuthorization()
{
    if (!m_bus.isConnected()) {
        // A connection can be down without a recorded error, hence the fallback text.
        const QString reason = m_bus.lastError().isValid() ? m_bus.lastError().message()
                                                           : QStringLiteral("No session bus");
        log(LogLevel::error, QStringLiteral("Notification auth failed"),
            {{QStringLiteral("error"), reason}});
        return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                       QStringLiteral("GetServerInformation"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                // Only success or failure counts; the server's name and version in the answer are
                // not read.
                if (answer->isError()) {
                    log(LogLevel::error, QStringLiteral("Notification auth failed"),
                        {{QStringLiteral("error"), answer->error().message()}});
                    return;
                }
                // Set before the signal goes out, so that a slot which posts in response already
                // passes the check in post().
                m_isAuthorized = true;
                log(LogLevel::info, QStringLiteral("Notification auth"),
                    {{QStringLiteral("granted"), true}});
                Q_EMIT authorizationChanged(true);
            });
}

void NotificationService::notifyTransferComplete(qint64 count, const QString &direction,
                                                 bool sound)
{
    post(UserNotification::complete(count, direction, sound));
}

void NotificationService::notifyTransferIncomplete(qint64 completed, qint64 failed,
                                                   const QString &direction, bool sound)
{
    post(UserNotification::incomplete(completed, failed, direction, sound));
}

void NotificationService::post(const UserNotification &notification)
{
    // Dropped, not queued: an authorization that arrives later does not bring this notification
    // back.
    if (!m_isAuthorized)
        return;
    QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntry},
                      {QStringLiteral("category"), notification.category},
                      {QStringLiteral("x-pelicandrop-id"), notification.identifier}};
    // Without a sound the hint is left out altogether rather than sent empty.
    if (notification.soundName)
        hints.insert(QStringLiteral("sound-name"), *notification.soundName);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                       QStringLiteral("Notify"));
    // The arguments are positional and their C++ types decide the D-Bus signature, hence the
    // explicit uint and int. 0 replaces no earlier notification, and -1 leaves the display time to
    // the server.
    call << QStringLiteral("Pelicandrop") << uint(0) << desktopEntry << notification.title
         << notification.body << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                if (answer->isError())
                    log(LogLevel::error, QStringLiteral("Notification delivery failed"),
                        {{QStringLiteral("error"), answer->error().message()}});
            });
}

void NotificationService::updateLauncherProgress(double fraction)
{
    // Cleaned here as well as in LauncherEntry because the value is also stored and compared: a
    // stored NaN would differ from itself and signal a change on every call.
    const double shown = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    m_launcher.setProgress(shown);
    // Listeners hear only of changes, while the launcher is sent every call: 0.5 twice makes two
    // D-Bus signals but one tileProgressChanged. An unset value differs from 0.0, so the first
    // update is announced even at 0.
    if (m_tileProgress != shown) {
        m_tileProgress = shown;
        Q_EMIT tileProgressChanged(m_tileProgress);
    }
}

void NotificationService::clearLauncherProgress()
{
    m_launcher.clear();
    if (m_tileProgress) {
        // Emptied before the signal, which therefore carries no value; clearing again sends the
        // launcher another signal but tells listeners nothing.
        m_tileProgress.reset();
        Q_EMIT tileProgressChanged(m_tileProgress);
    }
}

void NotificationService::log(LogLevel level, const QString &message,
                              const LogContext &context) const
{
    m_log(level, message, context);
}
