#pragma once

// This computer's side of a test, on files of the test's own folder: its
// identity, its trust store, the options of an application state that starts
// no process-wide services and whose discovery (when a test starts it) only
// knows the loopback interface, and the options of a connection state that
// logs nothing. Fixtures build on these and set what they need on top.

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "session/connection/connectionstate.h"

#include "tempfolder.h"

#include <QDateTime>
#include <QSettings>

#include <chrono>
#include <memory>
#include <optional>

namespace TestComputer {

inline void quietLog(LogLevel, const QString &, const std::optional<LogContext> &) {}

// The identity under "identity" in the folder, on the wall clock, without a
// machine id.
inline std::unique_ptr<CertificateManager> certificates(const TempFolder &folder)
{
    CertificateManager::Options options;
    options.directory = folder.filePath(QStringLiteral("identity"));
    options.now = [] { return QDateTime::currentDateTimeUtc(); };
    options.machineUuid = [] { return std::optional<QString>(); };
    return std::make_unique<CertificateManager>(options);
}

// The trusted phones in "settings.ini" in the folder.
inline std::unique_ptr<TrustStore> trustStore(const TempFolder &folder)
{
    return std::make_unique<TrustStore>(std::make_unique<QSettings>(
        folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
}

// An application state on those services, named "Test Computer"; it never
// announces or forgets a phone within a test.
inline AppState::Options appStateOptions(CertificateManager &certificates, TrustStore &trustStore)
{
    using namespace std::chrono_literals;
    AppState::Options options;
    options.certificateManager = &certificates;
    options.trustStore = &trustStore;
    options.multicast.announceInterval = 1h;
    options.multicast.staleLimit = 1h;
    options.multicast.listInterfaces = [] {
        return QList<MulticastService::InterfaceAddress>{
            {QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, true, false}};
    };
    options.pairing.log = quietLog;
    options.startFoundationServices = {};
    options.computerName = [] { return QStringLiteral("Test Computer"); };
    options.hardwareModel = [] { return QStringLiteral("Model1,1"); };
    return options;
}

// A connection state that gives up connecting after 5 s and logs nothing. It
// keeps no files of its own: the folder is not used.
inline ConnectionState::Options connectionOptions(const TempFolder & /*folder*/,
                                                  std::chrono::milliseconds heartbeat)
{
    using namespace std::chrono_literals;
    ConnectionState::Options options;
    options.heartbeatInterval = heartbeat;
    options.connectionTimeout = 5s;
    options.client.networkLog = quietLog;
    options.client.securityLog = quietLog;
    options.log = [](LogCategory, LogLevel, const QString &, const std::optional<LogContext> &) {};
    return options;
}

} // namespace TestComputer
