#pragma once

#include "devices/multicastservice.h"
#include "devices/truststore.h"
#include "foundation/applogger.h"
#include "wire/transfermanifest.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

class AppState;

// The diagnostic report: what a user sends us when something went wrong,
// as one ZIP archive. Its files, in the order written: "system_info.txt",
// "app_state.txt", "logs.jsonl" (the log's last 2000 lines, home paths
// shortened), "trust_store.txt", "transfer_manifests.txt", the metric and
// diagnostic payload files of the Logs folder ("metrics-…", "diagnostics-…")
// and the crash breadcrumb when there is one. Names only, no folders.
//
// Everything is written in a private temporary folder (mode 0700, a new
// name each time: no existing path is ever followed), packed there with
// libzip, and the whole folder goes when the report is saved or dropped.
// The section builders are pure functions of the facts they are given.
namespace DiagnosticReport {

// ---- Sections ----

struct NetworkInterfaceFacts
{
    QString name;
    bool running = false;
    QString hardwareAddress;   // empty when the interface has none
    QStringList ipv4Addresses; // "192.168.1.20/24"
};

struct SystemFacts
{
    QString osName;        // QSysInfo::prettyProductName()
    QString kernelVersion; // QSysInfo::kernelVersion()
    QString hardwareModel;
    QString cpuName; // empty: the CPU line is left out
    qint64 memoryBytes = 0;
    QString buildTag; // "v0.1.0-4721189-direct"
    QString buildVersion;
    QString hostName; // empty: "unknown"
    QDateTime generatedAt;
    QList<NetworkInterfaceFacts> interfaces; // up, not loopback

    // This computer, now.
    static SystemFacts current();
};

struct AppStateFacts
{
    bool isRunning = false;
    QString fingerprint;
    QList<MulticastService::DiscoveredDevice> discoveredDevices;

    static AppStateFacts from(const AppState &state);
};

QString systemInformationSection(const SystemFacts &facts);
QString appStateSection(const std::optional<AppStateFacts> &facts);
QString trustStoreSection(const QList<TrustStore::TrustedDevice> &devices);
QString transferManifestsSection(const QList<TransferManifest> &manifests);

// The last `lineCount` segments of the log file split at line feeds (a final
// line feed gives a last, empty segment), home paths shortened, joined with
// line feeds. "// No log file found\n" when the file can't be read or is not
// UTF-8.
QString recentLogLines(const QString &logFilePath, qsizetype lineCount, const QString &homePath);
// Every home folder path in `text` as "~": the user's own home folder, and
// any "/home/<name>" or "/Users/<name>", so no account name stays in it;
// plain, and as the log file writes them in its JSON strings ("\/home\/ann").
QString shortenHomePaths(const QString &text, const QString &homePath);

// "Pelicandrop-Diagnostic-yyyyMMdd-HHmmss.zip" for a local time.
QString archiveFileName(const QDateTime &time);

// ---- Generation ----

// Packs `files` (full paths) into a new ZIP at `archivePath` under their
// names alone; the error text, or nothing on success.
using Archiver =
    std::function<std::optional<QString>(const QString &archivePath, const QStringList &files)>;

// Where generation reads and writes; standard() is the user's.
struct Sources
{
    QString logsDirectory;
    QString manifestsDirectory;
    std::function<QList<TrustStore::TrustedDevice>()> trustedDevices;
    QString homePath;
    QString temporaryDirectory; // the private folder is made in it
    std::function<QDateTime()> now;
    std::function<SystemFacts()> systemFacts;
    Archiver archiver;
    LogFunction log;

    static Sources standard();
};

// A finished archive in its private folder; the folder and the archive go
// with this object.
class GeneratedReport
{
public:
    GeneratedReport(std::unique_ptr<QTemporaryDir> folder, QString archivePath);

    QString archivePath() const { return m_archivePath; }
    QString fileName() const;
    QString folderPath() const { return m_folder->path(); }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_archivePath;
};

// Writes the report's files, packs them and removes them; the archive, or
// nothing when a step failed (the reason is logged and nothing stays on
// disk). Main thread: it reads the application state.
std::unique_ptr<GeneratedReport> generate(const AppState *state, const Sources &sources);

} // namespace DiagnosticReport
