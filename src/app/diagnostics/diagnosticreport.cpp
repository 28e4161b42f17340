/*
 * Gathers facts about the program and the computer, renders them as text files and packs them with
 * copied log files into one archive. generate drives it all: it calls the functions in Sources for
 * the data, passes the results to the section functions, writes their text into a work folder and
 * hands the list of files to the archiver. The section functions format only what they are given,
 * so gathering and wording can change apart from each other. The finished report owns the
 * temporary folder, and dropping the report removes the archive with it.
 */
#include "app/diagnostics/diagnosticreport.h"

#include "app/diagnostics/diagnosticarchive.h"
#include "devices/appstate.h"
#include "foundation/logfilewriter.h"
#include "foundation/logrecord.h"
#include "platform/release/appversion.h"
#include "platform/system/hardwaremodel.h"
#include "platform/system/hostinfo.h"
#include "session/transfermanifeststore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSysInfo>

#include <unistd.h>

namespace DiagnosticReport {

namespace {

// The loose files go in this subfolder and the archive beside it, so they can be deleted without
// touching the archive.
const QString workFolderName = QStringLiteral("report");
// Stands in for the log when it is missing, unreadable or not valid UTF-8, so the report still has
// its log entry.
const QString noLogFile = QStringLiteral("// No log file found\n");

QString line(const QString &text)
{
    return text + QLatin1Char('\n');
}

// An invalid time gives an empty string, which leaves the value after its label blank.
QString localTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "+0100": the offset from UTC as the report writes it.
QString utcOffset(const QDateTime &time)
{
    // The sign comes from the seconds, since the hours alone can lose it: -1800 s is 30 minutes,
    // hours 0, written "-0030". Likewise -12600 s is 210 minutes, written "-0330".
    const int seconds = time.toLocalTime().offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return (seconds < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           QStringLiteral("%1%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString readCpuName()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // The first processor's model; every core repeats it.
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine(4096);
        const qsizetype colon = raw.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = raw.left(colon).trimmed();
        if (key == "model name" || key == "Model" || key == "cpu model")
            return QString::fromUtf8(raw.mid(colon + 1)).trimmed();
    }
    return {};
}

qint64 physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it can't tell; the result is then 0. Both factors are widened
    // first, so the product doesn't overflow where long has 32 bits.
    return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

QList<NetworkInterfaceFacts> upInterfaces()
{
    QList<NetworkInterfaceFacts> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        // An interface can be up without running, for example with no cable plugged in. It stays
        // in the list and the report shows it as inactive.
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        NetworkInterfaceFacts facts;
        facts.name = interface.name();
        facts.running = flags.testFlag(QNetworkInterface::IsRunning);
        facts.hardwareAddress = interface.hardwareAddress();
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // An interface that has only IPv6 addresses is still listed, just without address
            // lines.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            facts.ipv4Addresses.append(entry.ip().toString() + QLatin1Char('/') +
                                       QString::number(entry.prefixLength()));
        }
        result.append(facts);
    }
    return result;
}

// Writes to a temporary name and moves it into place.
std::optional<QString> writeText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // After a short write commit is not called, so the temporary file is dropped and nothing
    // appears at the path.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

// A plain file of the Logs folder (not a link to something elsewhere).
bool isPlainFile(const QFileInfo &info)
{
    // isFile follows links and is true for a link to a file, so the link test is needed as well.
    return info.isFile() && !info.isSymLink();
}

} // namespace

// ---- Sections ----

SystemFacts SystemFacts::current()
{
    SystemFacts facts;
    facts.osName = QSysInfo::prettyProductName();
    facts.kernelVersion = QSysInfo::kernelVersion();
    facts.hardwareModel = HardwareModel::name();
    facts.cpuName = readCpuName();
    facts.memoryBytes = physicalMemory();
    // The leading :: picks the global function; the plain name would find the member being
    // assigned.
    facts.buildTag = ::buildTag();
    facts.buildVersion = AppVersion::shortVersionString().value_or(QString());
    facts.hostName = HostInfo::computerNameOr(QString());
    facts.generatedAt = QDateTime::currentDateTime();
    facts.interfaces = upInterfaces();
    return facts;
}

AppStateFacts AppStateFacts::from(const AppState &state)
{
    return {state.isRunning(), state.fingerprint(), state.multicastService().discoveredDevices()};
}

QString systemInformationSection(const SystemFacts &facts)
{
    QString text = line(QStringLiteral("=== System Information ===")) + line({});
    QString os = facts.osName;
    if (!facts.kernelVersion.isEmpty())
        os += QStringLiteral(", kernel ") + facts.kernelVersion;
    text += line(QStringLiteral("OS: ") + os);
    text += line(QStringLiteral("Hardware: ") +
                 (facts.hardwareModel.isEmpty() ? QStringLiteral("unknown") : facts.hardwareModel));
    if (!facts.cpuName.isEmpty())
        text += line(QStringLiteral("CPU: ") + facts.cpuName);
    // The shift divides by 2^30 and rounds down: 16,600,000,000 bytes are about 15.46 of these
    // units and show as 15 GB. An unknown size shows as 0 GB.
    text += line(QStringLiteral("Memory: ") + QString::number(facts.memoryBytes >> 30) +
                 QStringLiteral(" GB"));
    text += line(QStringLiteral("App Version: ") + facts.buildTag + QStringLiteral(" (") +
                 (facts.buildVersion.isEmpty() ? QStringLiteral("?") : facts.buildVersion) +
                 QLatin1Char(')'));
    text += line(QStringLiteral("Hostname: ") +
                 (facts.hostName.isEmpty() ? QStringLiteral("unknown") : facts.hostName));
    text += line(QStringLiteral("Report Generated: ") + localTime(facts.generatedAt) +
                 QLatin1Char(' ') + utcOffset(facts.generatedAt));
    text += line({});
    text += line(QStringLiteral("Network Interfaces:"));
    for (const NetworkInterfaceFacts &interface : facts.interfaces) {
        text += line(QStringLiteral("  ") + interface.name);
        text += line(QStringLiteral("    status: ") +
                     (interface.running ? QStringLiteral("active") : QStringLiteral("inactive")));
        if (!interface.hardwareAddress.isEmpty())
            text += line(QStringLiteral("    ether ") + interface.hardwareAddress.toLower());
        for (const QString &address : interface.ipv4Addresses)
            text += line(QStringLiteral("    inet ") + address);
    }
    return text;
}

QString appStateSection(const std::optional<AppStateFacts> &facts)
{
    QString text = line(QStringLiteral("=== App State ===")) + line({});
    // No state at all is reported differently from a state that isn't running, which gets
    // "Running: false" below.
    if (!facts)
        return text + line(QStringLiteral("AppState not available"));
    text += line(QStringLiteral("Running: ") +
                 (facts->isRunning ? QStringLiteral("true") : QStringLiteral("false")));
    // The dots are added whatever the fingerprint's length.
    text += line(QStringLiteral("Fingerprint (this computer): ") +
                 stringPrefix(facts->fingerprint, 20) + QStringLiteral("..."));
    text += line(QStringLiteral("Discovered Devices: ") +
                 QString::number(facts->discoveredDevices.size()));
    for (const auto &device : facts->discoveredDevices) {
        text += line(QStringLiteral("  - ") + device.alias + QStringLiteral(" (") +
                     device.platform + QStringLiteral(") @ ") + device.address + QLatin1Char(':') +
                     QString::number(device.port));
    }
    return text;
}

QString trustStoreSection(const QList<TrustStore::TrustedDevice> &devices)
{
    QString text = line(QStringLiteral("=== Trust Store ===")) + line({});
    text += line(QStringLiteral("Trusted Devices: ") + QString::number(devices.size())) + line({});
    for (const auto &device : devices) {
        text += line(QStringLiteral("  Alias: ") + device.alias);
        text += line(QStringLiteral("  Platform: ") + device.platform);
        text += line(QStringLiteral("  Fingerprint: ") + stringPrefix(device.fingerprint, 20) +
                     QStringLiteral("..."));
        text += line(QStringLiteral("  Paired: ") + localTime(device.pairedAt));
        text += line(QStringLiteral("  Last Seen: ") + localTime(device.lastSeen));
        text += line({});
    }
    return text;
}

QString transferManifestsSection(const QList<TransferManifest> &manifests)
{
    QString text = line(QStringLiteral("=== Transfer Manifests ===")) + line({});
    // The wording relies on the caller passing only unfinished manifests, as generate does with
    // loadIncomplete.
    if (manifests.isEmpty())
        return text + line(QStringLiteral("No incomplete transfers"));
    for (const TransferManifest &manifest : manifests) {
        text += line(QStringLiteral("ID: ") + stringPrefix(manifest.id, 8) + QStringLiteral("..."));
        text += line(QStringLiteral("  Type: ") +
                     TransferManifest::operationTypeText(manifest.operationType));
        text += line(QStringLiteral("  Files: ") + QString::number(manifest.completedCount()) +
                     QLatin1Char('/') + QString::number(manifest.files.size()) +
                     QStringLiteral(" completed"));
        text += line(QStringLiteral("  Pending: ") + QString::number(manifest.pendingCount()));
        text += line(QStringLiteral("  Created: ") + localTime(manifest.createdAt));
        text += line({});
    }
    return text;
}

QString shortenHomePaths(const QString &text, const QString &homePath)
{
    QString result = text;
    // cleanPath drops a trailing slash; with it kept, "/srv/user/" followed by a file name would
    // fail the boundary test below.
    QString home = QDir::cleanPath(homePath);
    // An empty home or "/" is no usable pattern: it would put "~" at path boundaries all over the
    // text.
    if (!home.isEmpty() && home != u"/") {
        // The user's own home, wherever it lies, up to a path boundary: as
        // the log file writes it (inside a JSON string, every "/" as "\/"),
        // then as plain text.
        const QByteArray quoted = LogRecord::jsonString(home);
        // jsonString returns the text in quotes. The first and last byte are cut off, which leaves
        // "\/srv\/user" for "/srv/user".
        const QString escaped = QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
        for (const QString &form : {escaped, home}) {
            // The lookahead requires the path to end or continue with a separator, a quote or a
            // space. With the home "/srv/user", "/srv/user/a" becomes "~/a", while "/srv/user2/a"
            // stays as it is.
            const QRegularExpression own(QRegularExpression::escape(form) +
                                         QStringLiteral("(?=[/\"\\s\\\\]|$)"));
            result.replace(own, QStringLiteral("~"));
        }
    }
    // Any other account's home folder: "/home/<name>" or "/Users/<name>",
    // escaped as in the log file or plain.
    static const QRegularExpression other(QStringLiteral(
        "(?<![\\w.~-])(?:\\\\/(?:home|Users)\\\\/|/(?:home|Users)/)[^/\"\\s\\\\]+"));
    // This has to run after the user's own home is replaced: for a home of "/home/team/user" it
    // would otherwise leave "~/user". The lookbehind spares a "home" folder deeper in a path, such
    // as "/srv/home/x" or "~/home/x".
    result.replace(other, QStringLiteral("~"));
    return result;
}

QString recentLogLines(const QString &logFilePath, qsizetype lineCount, const QString &homePath)
{
    Q_ASSERT(lineCount >= 0);
    QFile file(logFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return noLogFile;
    const QByteArray bytes = file.readAll();
    // readAll has no error result of its own; a read that broke off shows only in the file's error
    // state.
    if (file.error() != QFileDevice::NoError)
        return noLogFile;
    // Stateless makes a character cut off at the end of the data an error instead of a wait for
    // more input. The decoding happens when the result is turned into a QString, so hasError has
    // to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return noLogFile;

    const QStringList segments = text.split(QLatin1Char('\n'));
    // A final newline yields an empty last segment that counts as a line: "a\nb\nc\n" has 4
    // segments, so a lineCount of 2 starts at index 2 and returns "c\n". The inner maximum covers
    // a negative count in builds where Q_ASSERT does nothing.
    const qsizetype first =
        std::max<qsizetype>(0, segments.size() - std::max<qsizetype>(0, lineCount));
    QStringList kept;
    kept.reserve(segments.size() - first);
    // Only the kept lines go through the path patterns, so a long log costs no more here than its
    // last part.
    for (qsizetype i = first; i < segments.size(); ++i)
        kept.append(shortenHomePaths(segments.at(i), homePath));
    return kept.join(QLatin1Char('\n'));
}

QString archiveFileName(const QDateTime &time)
{
    return QStringLiteral("Pelicandrop-Diagnostic-") +
           time.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".zip");
}

// ---- Generation ----

Sources Sources::standard()
{
    // The paths are fixed now, but the functions run only when generate calls them, so the report
    // shows the trusted devices and system facts of that moment.
    Sources sources;
    sources.logsDirectory = ::logsDirectory();
    sources.manifestsDirectory = TransferManifestStore::defaultDirectory();
    sources.trustedDevices = [] { return TrustStore::shared().trustedDevices(); };
    sources.homePath = QDir::homePath();
    sources.temporaryDirectory = QDir::tempPath();
    sources.now = &QDateTime::currentDateTime;
    sources.systemFacts = &SystemFacts::current;
    sources.archiver = &DiagnosticArchive::write;
    sources.log = logFunction(AppLogger::app());
    return sources;
}

// Taking over the folder ties its life to the report: QTemporaryDir deletes its directory when
// destroyed.
GeneratedReport::GeneratedReport(std::unique_ptr<QTemporaryDir> folder, QString archivePath)
    : m_folder(std::move(folder))
    , m_archivePath(std::move(archivePath))
{
}

QString GeneratedReport::fileName() const
{
    return QFileInfo(m_archivePath).fileName();
}

std::unique_ptr<GeneratedReport> generate(const AppState *state, const Sources &sources)
{
    const LogFunction &log = sources.log;
    log(LogLevel::info, QStringLiteral("Generating diagnostic report"), std::nullopt);
    // Logs the error and yields null, so a step can fail in a single return. Leaving generate this
    // way also destroys the local folder object, which removes whatever was written so far.
    auto failed = [&log](const QString &error) {
        log(LogLevel::error, QStringLiteral("Diagnostic report failed"),
            LogContext{{QStringLiteral("error"), error}});
        return nullptr;
    };

    // A new private folder: mkdtemp makes it 0700 under a fresh name.
    const QDateTime started = sources.now();
    auto folder = std::make_unique<QTemporaryDir>(
        sources.temporaryDirectory + QStringLiteral("/pelicandrop_diag_") +
        QString::number(started.toSecsSinceEpoch()) + QStringLiteral("_XXXXXX"));
    if (!folder->isValid())
        return failed(folder->errorString());
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir root(folder->path());
    if (!root.mkdir(workFolderName))
        return failed(QStringLiteral("cannot create the work folder"));
    QDir work(root.filePath(workFolderName));

    const QString logFile = QDir(sources.logsDirectory).filePath(LogFileWriter::fileName());
    // All the texts are collected before the first is written. The order here is also the order of
    // the first entries in the archive.
    const QList<std::pair<QString, QString>> sections = {
        {QStringLiteral("system_info.txt"), systemInformationSection(sources.systemFacts())},
        {QStringLiteral("app_state.txt"),
         appStateSection(state ? std::optional(AppStateFacts::from(*state)) : std::nullopt)},
        {QStringLiteral("logs.jsonl"), recentLogLines(logFile, 2000, sources.homePath)},
        {QStringLiteral("trust_store.txt"), trustStoreSection(sources.trustedDevices())},
        {QStringLiteral("transfer_manifests.txt"),
         transferManifestsSection(
             TransferManifestStore(sources.manifestsDirectory).loadIncomplete())},
    };
    QStringList files;
    for (const auto &[name, text] : sections) {
        const QString path = work.filePath(name);
        // A section that can't be written ends the whole report, unlike the copied files further
        // down.
        if (const auto error = writeText(path, text))
            return failed(name + QStringLiteral(": ") + *error);
        files.append(path);
    }

    // The payload files and the breadcrumb, as they are; one that can't be
    // copied is left out.
    const QDir logs(sources.logsDirectory);
    const QFileInfoList entries =
        logs.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // The QDir::System filter also lists pipes, sockets and broken links, so isPlainFile has
        // to sort them out before QFile::copy tries to open them.
        if (!(name.startsWith(u"diagnostics-") || name.startsWith(u"metrics-")) ||
            !isPlainFile(entry))
            continue;
        // QFile::copy never overwrites. The two prefixes can't clash with the section names above,
        // so a name is not added twice, which the archiver would refuse.
        if (QFile::copy(entry.filePath(), work.filePath(name)))
            files.append(work.filePath(name));
    }
    // A breadcrumb that doesn't exist is no plain file either and is left out without an error.
    const QFileInfo breadcrumb(logs.filePath(QStringLiteral("crash_breadcrumb.txt")));
    if (isPlainFile(breadcrumb) &&
        QFile::copy(breadcrumb.filePath(), work.filePath(breadcrumb.fileName())))
        files.append(work.filePath(breadcrumb.fileName()));

    // The clock is read again, so the name carries the time of packing, not of the start.
    const QString archivePath = root.filePath(archiveFileName(sources.now()));
    const std::optional<QString> archiveError = sources.archiver(archivePath, files);
    // This must follow the archiver, which reads the files during its call. It runs on success and
    // failure alike, so only the archive remains while the user picks a destination.
    work.removeRecursively();
    if (archiveError) {
        log(LogLevel::error, QStringLiteral("Diagnostic ZIP creation failed"),
            LogContext{{QStringLiteral("error"), *archiveError}});
        return nullptr;
    }
    log(LogLevel::info, QStringLiteral("Diagnostic report generated"),
        LogContext{{QStringLiteral("path"), QFileInfo(archivePath).fileName()}});
    // From here the folder lives as long as the report; had it stayed local, the archive would be
    // deleted on return.
    return std::make_unique<GeneratedReport>(std::move(folder), archivePath);
}

} // namespace DiagnosticReport
