#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// A D-Bus daemon of the test's own: a bus with no service files (nothing is
// started on demand) and a socket in a private temporary folder. The session
// bus of the machine is never touched.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString error() const { return m_error; }
    // A new connection to the bus under `name` (one per role: the program,
    // the fake server).
    QDBusConnection connect(const QString &name);

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connections;
};

// One Notify call as the server got it.
struct ReceivedNotification
{
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

// One launcher entry Update signal.
struct LauncherUpdate
{
    QString appUri;
    double progress = -1;
    bool visible = false;
    QString path;
};

// The desktop's notification server (org.freedesktop.Notifications), as far
// as the program uses it, and a listener of the launcher entry's signals.
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Registers on `bus` (unless `serve` is false: then it only listens).
    explicit FakeNotificationServer(QDBusConnection bus, bool serve = true);
    ~FakeNotificationServer() override;

    bool isValid() const { return m_valid; }
    const QList<ReceivedNotification> &notifications() const { return m_notifications; }
    const QList<LauncherUpdate> &launcherUpdates() const { return m_launcherUpdates; }
    // Answers Notify with an error from now on.
    void setRefuseNotify(bool refuse) { m_refuseNotify = refuse; }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private Q_SLOTS:
    void launcherUpdated(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    bool m_valid = false;
    bool m_serving = false;
    bool m_refuseNotify = false;
    uint m_nextId = 1;
    QList<ReceivedNotification> m_notifications;
    QList<LauncherUpdate> m_launcherUpdates;
};
