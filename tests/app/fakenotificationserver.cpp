/*
 * Runs a throwaway dbus-daemon and puts a recording notification server on it. PrivateBus writes a
 * configuration, starts the daemon and reads the socket address from its output; connect then
 * opens named connections to that address. FakeNotificationServer takes one of these connections,
 * answers the notification calls and stores what arrives by Notify and by launcher signals. Both
 * report failure through isValid instead of throwing, so check it after construction. Destroy the
 * server before the bus, since its destructor still unregisters over the connection.
 */
#include "fakenotificationserver.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QFile>

PrivateBus::PrivateBus()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    file.write(QByteArrayLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=") +
               QFile::encodeName(m_folder.path()) +
               QByteArrayLiteral("</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n"));
    // Closing flushes the text to disk; the daemon started next reads the file by its path.
    file.close();

    // With --nofork the daemon stays the direct child of m_daemon, so the destructor can stop it.
    // --print-address=1 writes the address to standard output, where the loop below picks it up.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    QByteArray line;
    // The address may come in several chunks, so reading goes on until the line ends. A wait of 10
    // seconds without output, or the daemon's exit, also ends the loop.
    while (!line.contains('\n') && m_daemon.waitForReadyRead(10000))
        line += m_daemon.readAllStandardOutput();
    m_address = QString::fromUtf8(line).trimmed();
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon gave no address");
}

PrivateBus::~PrivateBus()
{
    // Qt keeps a named connection open until it is disconnected by name, and until the last
    // QDBusConnection copy is gone.
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // A daemon that ignores the polite request for 5 seconds is killed, so none outlives the
        // test.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus, bool serve)
    : m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // The empty service and path match any sender and any object path; launcherUpdated takes the
    // whole message and can therefore record the path.
    m_valid = m_bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), this,
                            SLOT(launcherUpdated(QDBusMessage)));
    if (serve) {
        // The object goes up before the name is claimed, so whoever sees the name can already call
        // it. If the object cannot be registered, the name is not requested.
        m_serving = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                         QDBusConnection::ExportAllSlots) &&
                    m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
        m_valid = m_valid && m_serving;
    }
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_serving) {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId,
                                    const QString &appIcon, const QString &summary,
                                    const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int expireTimeout)
{
    if (m_refuseNotify) {
        // The error reply replaces the normal one, so the 0 returned below is not sent. A refused
        // call is neither recorded nor given an id.
        sendErrorReply(QDBusError::Failed, QStringLiteral("Too many notifications"));
        return 0;
    }
    m_notifications.append(
        {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // Ids count up from 1 and do not depend on replacesId, which is only recorded.
    return m_nextId++;
}

// Over D-Bus the return value is the first output, and the reference parameters follow it in
// order: name, vendor, version, specification version.
QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                     QString &specVersion)
{
    vendor = QStringLiteral("Tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("Fake Notifications");
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("sound")};
}

// The empty slot still has to exist, so that the caller gets a normal reply and not an unknown
// method error.
void FakeNotificationServer::CloseNotification(uint)
{
}

void FakeNotificationServer::launcherUpdated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 2)
        return;
    LauncherUpdate update;
    update.appUri = arguments[0].toString();
    update.path = message.path();
    QVariantMap properties;
    // A map inside a received message usually arrives still marshalled as a QDBusArgument and has
    // to be streamed out; a plain map is taken as it is.
    if (arguments[1].canConvert<QDBusArgument>())
        arguments[1].value<QDBusArgument>() >> properties;
    else
        properties = arguments[1].toMap();
    // A missing progress becomes -1, which keeps it distinct from a real 0. A missing
    // progress-visible reads as false.
    update.progress = properties.value(QStringLiteral("progress"), -1.0).toDouble();
    update.visible = properties.value(QStringLiteral("progress-visible")).toBool();
    m_launcherUpdates.append(update);
}
