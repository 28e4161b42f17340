#pragma once

#include "app/transfers/launcherentry.h"
#include "foundation/applogger.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

// One user notification as it is posted.
struct UserNotification
{
    // "transfer-complete-" or "transfer-failed-" and a new UUID, so that no
    // notification replaces an earlier one.
    QString identifier;
    // The freedesktop category: "transfer.complete" or "transfer.error".
    QString category;
    QString title;
    QString body;
    // A freedesktop sound name, when a sound is asked for.
    std::optional<QString> soundName;

    // "Transfer Complete": "12 files transferred from phone to computer".
    static UserNotification complete(qint64 count, const QString &direction, bool sound);
    // "Transfer Incomplete": "3 transferred, 2 failed (…)" or, with nothing
    // completed, "2 files failed (…)".
    static UserNotification incomplete(qint64 completed, qint64 failed, const QString &direction,
                                       bool sound);
};

// The end-of-batch notifications and the launcher entry's progress, for the
// whole process.
//
// Notifications go to the desktop's notification server
// (org.freedesktop.Notifications). Every call to the bus is asynchronous:
// the window never waits for it. Whether notifications can be shown is
// asked once, at creation: the server answering GetServerInformation is the
// permission. Until that answer arrives, and for good when it is an error or
// there is no session bus, notifications are dropped without a word; the
// reason is logged once.
//
// The progress goes to the launcher entry (LauncherEntry) and, through
// tileProgressChanged, to the windows, which draw it over their icon
// (TileProgress).
class NotificationService : public QObject
{
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString desktopEntry = QStringLiteral("pelicandrop");

    // Asks `bus` at once whether a notification server is there.
    // `log` defaults to the shared "app" logger.
    explicit NotificationService(const QDBusConnection &bus, LogFunction log = {},
                                 QObject *parent = nullptr);
    ~NotificationService() override;

    // The process's service on the session bus, made on first use and kept
    // to the end.
    static NotificationService &shared();

    bool isAuthorized() const { return m_isAuthorized; }

    void notifyTransferComplete(qint64 count, const QString &direction, bool sound);
    void notifyTransferIncomplete(qint64 completed, qint64 failed, const QString &direction,
                                  bool sound);
    void post(const UserNotification &notification);

    // The progress shown on the launcher entry and the windows' icons.
    void updateLauncherProgress(double fraction);
    void clearLauncherProgress();
    // The fraction shown (clamped to [0, 1]); none when the plain icon shows.
    std::optional<double> tileProgress() const { return m_tileProgress; }

Q_SIGNALS:
    void authorizationChanged(bool authorized);
    void tileProgressChanged(std::optional<double> fraction);

private:
    void askForAuthorization();
    void log(LogLevel level, const QString &message, const LogContext &context) const;

    static constexpr int callTimeoutMs = 10000;

    QDBusConnection m_bus;
    LogFunction m_log;
    LauncherEntry m_launcher;
    bool m_isAuthorized = false;
    std::optional<double> m_tileProgress;
};
