#pragma once

#include <QDBusConnection>
#include <QString>

// The progress of the application's launcher or task-bar entry, sent as the
// "com.canonical.Unity.LauncherEntry" Update signal that KDE Plasma's task
// manager and the GNOME docks listen to. Signals only: nothing is asked of
// the bus, so nothing ever waits. Without a bus nothing is sent.
class LauncherEntry
{
public:
    static inline const QString defaultAppUri = QStringLiteral("application://pelicandrop.desktop");
    static inline const QString interfaceName = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString objectPath =
        QStringLiteral("/com/canonical/unity/launcherentry/pelicandrop");

    explicit LauncherEntry(QDBusConnection bus, QString appUri = defaultAppUri);

    // Shows the progress bar at `fraction`, clamped to [0, 1].
    void setProgress(double fraction);
    // Hides the progress bar.
    void clear();

private:
    void send(double progress, bool visible);

    QDBusConnection m_bus;
    QString m_appUri;
};
