/*
 * Checks the path of a diagnostic report from its text sections through the ZIP to the file the
 * user saves. Sections are compared with exact text, while generation and export work in temporary
 * folders with a fixed clock and fixed machine facts, so that names and dates are predictable. In
 * the test class, sources() provides those inputs, options() adds the scripted dialog, alerts and
 * workspace, and run() exports and waits for the outcome. The fakes and the log write to one
 * shared event list, which lets a test check the order of steps across all of them.
 */
#include "app/diagnostics/diagnosticarchive.h"
#include "app/diagnostics/diagnosticexport.h"
#include "app/diagnostics/diagnosticreport.h"
#include "foundation/logfilewriter.h"
#include "foundation/logrecord.h"

#include "maintenancefakes.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <zip.h>

using namespace DiagnosticReport;

namespace {

// Takes year, month, day, hour, minute and second in the machine's own zone. The sections print
// local time, so a date built this way reads the same on a machine in any zone.
QDateTime localTime(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone());
}

// Reads one entry through libzip, apart from the code under test. An archive that does not open
// and an entry that does not exist both give an empty array, so a comparison with real content
// fails in either case.
QByteArray readEntry(const QString &archivePath, const QString &name)
{
    int code = 0;
    // The archive's path goes through the file system's encoding, while the entry names inside it
    // are looked up as UTF-8.
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return {};
    QByteArray bytes;
    zip_stat_t stat;
    // A result of 0 means the entry was found. Its uncompressed size then sets the length of the
    // buffer.
    if (zip_stat(archive, name.toUtf8().constData(), 0, &stat) == 0) {
        zip_file_t *file = zip_fopen(archive, name.toUtf8().constData(), 0);
        bytes.resize(qsizetype(stat.size));
        if (file) {
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
    }
    // Frees the archive without writing anything back, which is all that a reader needs.
    zip_discard(archive);
    return bytes;
}

// One invented machine for the whole class. Some values are chosen to show formatting, such as the
// memory size and the letter case of the hardware address.
SystemFacts fixedFacts()
{
    SystemFacts facts;
    facts.osName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    facts.kernelVersion = QStringLiteral("6.1.0-18-amd64");
    facts.hardwareModel = QStringLiteral("ThinkPad X1");
    facts.cpuName = QStringLiteral("Intel(R) Core(TM) i7-1165G7");
    // 16 GiB plus a remainder of 12345 bytes, which is 17179881529 bytes. The report has to round
    // this to "16 GB".
    facts.memoryBytes = (16LL << 30) + 12345;
    facts.buildTag = QStringLiteral("v0.1.0-4721189-direct");
    facts.buildVersion = QStringLiteral("0.1.0");
    facts.hostName = QStringLiteral("ann-laptop");
    // The zone is a fixed offset of one hour, so this moment is 04:06:07 UTC. The report converts
    // it to the machine's zone, and the expected text must do the same.
    facts.generatedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(3600));
    // The address is in upper case here, and the report is expected to print it in lower case. The
    // flag after the name becomes "status: active".
    facts.interfaces = {{QStringLiteral("wlp2s0"),
                         true,
                         QStringLiteral("AA:BB:CC:00:11:22"),
                         {QStringLiteral("192.168.1.20/24")}}};
    return facts;
}

} // namespace

class TestDiagnosticReport : public QObject
{
    Q_OBJECT

private:
    // A Logs folder, a manifest folder and a private temporary root.
    struct Rig
    {
        TempFolder logs;
        TempFolder manifests;
        TempFolder temp;
        TempFolder destination;
        // Shared by the three fakes below and by the log in sources(). It must be declared before
        // them, because their initialisers read it.
        std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
        RecordingAlerts alerts{events};
        RecordingWorkspace workspace{events};
        ScriptedSaveLocation chooser{events};

        // A test takes the result as its own copy and may replace single members, such as the
        // archiver, before it generates.
        Sources sources() const
        {
            Sources s;
            s.logsDirectory = logs.path();
            s.manifestsDirectory = manifests.path();
            s.trustedDevices = [] { return QList<TrustStore::TrustedDevice>{}; };
            s.homePath = QStringLiteral("/home/ann");
            s.temporaryDirectory = temp.path();
            // Fixes the time stamp in the report's file name to 20260304-050607.
            s.now = [] { return localTime(2026, 3, 4, 5, 6, 7); };
            s.systemFacts = &fixedFacts;
            // The real archiver, so the tests can open the ZIP that comes out. Tests that need a
            // failure or a look at the work folder put their own function here.
            s.archiver = &DiagnosticArchive::write;
            s.log = recordingLog(events);
            return s;
        }

        // The options hold plain pointers to this rig's members, so the rig must outlive the
        // export.
        DiagnosticReportExport::Options options(const Sources &s)
        {
            DiagnosticReportExport::Options o;
            o.sources = s;
            o.chooser = &chooser;
            o.alerts = &alerts;
            o.workspace = &workspace;
            // The folder that the save dialog is expected to suggest, together with the report's
            // file name.
            o.saveFolder = destination.path();
            return o;
        }

        // Runs one export to its end and returns what its finished signal carried.
        DiagnosticReportExport::Outcome run(const Sources &s)
        {
            auto *exporter =
                DiagnosticReportExport::exportDiagnosticReport(nullptr, nullptr, options(s));
            // The spy is connected only after the export has been started. This works as long as
            // finished is emitted later from the event loop; a signal sent during the call above
            // would be missed, and the wait would run out.
            QSignalSpy finished(exporter, &DiagnosticReportExport::finished);
            // Running out of time is reported as a failed generation. The outcome test compares
            // the list of events as well, so it does not rest on this value alone.
            if (!finished.wait(10000))
                return DiagnosticReportExport::Outcome::generationFailed;
            return finished.at(0).at(0).value<DiagnosticReportExport::Outcome>();
        }
    };

private Q_SLOTS:
    void systemInformation()
    {
        // The time in the report is local, with its offset from UTC.
        const QDateTime local = fixedFacts().generatedAt.toLocalTime();
        // Minutes without the sign, which is written separately. An offset of 19800 seconds gives
        // 330 minutes, so 330 / 60 and 330 % 60 make "05" and "30", and the text ends in "+0530".
        const int minutes = std::abs(local.offsetFromUtc()) / 60;
        const QString generated =
            local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
            (local.offsetFromUtc() < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
            QStringLiteral("%1%2")
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0'));
        // The whole section is compared at once, so blank lines, indentation and the order of the
        // lines are part of the rule.
        const QString expected =
            QStringLiteral("=== System Information ===\n"
                           "\n"
                           "OS: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\n"
                           "Hardware: ThinkPad X1\n"
                           "CPU: Intel(R) Core(TM) i7-1165G7\n"
                           "Memory: 16 GB\n"
                           "App Version: v0.1.0-4721189-direct (0.1.0)\n"
                           "Hostname: ann-laptop\n"
                           "Report Generated: ") +
            generated +
            QStringLiteral("\n"
                           "\n"
                           "Network Interfaces:\n"
                           "  wlp2s0\n"
                           "    status: active\n"
                           "    ether aa:bb:cc:00:11:22\n"
                           "    inet 192.168.1.20/24\n");
        QCOMPARE(systemInformationSection(fixedFacts()), expected);

        // Unknown facts: no CPU line, "unknown" host, "?" build.
        SystemFacts sparse = fixedFacts();
        // Each cleared fact has its own fallback: the CPU line disappears, while the host and the
        // version keep their lines with a placeholder.
        sparse.cpuName.clear();
        sparse.hostName.clear();
        sparse.buildVersion.clear();
        sparse.interfaces.clear();
        const QString text = systemInformationSection(sparse);
        QVERIFY(!text.contains(QStringLiteral("CPU:")));
        QVERIFY(text.contains(QStringLiteral("\nHostname: unknown\n")));
        QVERIFY(text.contains(QStringLiteral("(?)\n")));
        // Without interfaces the heading stays, as the last line of the section.
        QVERIFY(text.endsWith(QStringLiteral("\n\nNetwork Interfaces:\n")));
    }

    void currentSystemFacts()
    {
        // This machine: the name of its system, and no loopback interface.
        const SystemFacts facts = SystemFacts::current();
        // The values differ from machine to machine, so only their presence is checked here. The
        // exact text is covered by the fixed facts.
        QVERIFY(!facts.osName.isEmpty());
        QVERIFY(!facts.kernelVersion.isEmpty());
        QVERIFY(facts.memoryBytes > 0);
        for (const auto &interface : facts.interfaces)
            QVERIFY2(interface.name != u"lo", qPrintable(interface.name));
    }

    // The sections are built while the table is filled, and the test slot only compares two
    // strings. Different section functions can therefore share one table.
    void sections_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no app state")
            << appStateSection(std::nullopt)
            << QStringLiteral("=== App State ===\n\nAppState not available\n");

        MulticastService::DiscoveredDevice pixel;
        pixel.alias = QStringLiteral("Pixel 8");
        pixel.platform = QStringLiteral("android");
        pixel.address = QStringLiteral("192.168.1.30");
        pixel.port = 53317;
        // A fingerprint is cut after its first 20 characters, which are seven pairs with their
        // colons, and "..." is added.
        QTest::newRow("app state")
            << appStateSection(
                   AppStateFacts{true, QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD"), {pixel}})
            << QStringLiteral("=== App State ===\n\nRunning: true\n"
                              "Fingerprint (this computer): AB:CD:EF:01:23:45:67...\n"
                              "Discovered Devices: 1\n"
                              "  - Pixel 8 (android) @ 192.168.1.30:53317\n");
        // The dots are added to an empty fingerprint too, and a count of 0 is followed by no
        // device lines.
        QTest::newRow("empty fingerprint")
            << appStateSection(AppStateFacts{false, QString(), {}})
            << QStringLiteral("=== App State ===\n\nRunning: false\n"
                              "Fingerprint (this computer): ...\nDiscovered Devices: 0\n");

        QTest::newRow("no trusted phones")
            << trustStoreSection({})
            << QStringLiteral("=== Trust Store ===\n\nTrusted Devices: 0\n\n");
        TrustStore::TrustedDevice phone;
        // This text does not occur in the expected section, so printing the device id would fail
        // the row.
        phone.deviceId = QStringLiteral("device-id-not-written");
        phone.alias = QStringLiteral("Pixel 8");
        phone.platform = QStringLiteral("android");
        phone.fingerprint = QStringLiteral("11:22:33:44:55:66:77:88:99:AA");
        phone.pairedAt = localTime(2026, 1, 2, 3, 4, 5);
        phone.lastSeen = localTime(2026, 2, 3, 4, 5, 6);
        QTest::newRow("trusted phone")
            << trustStoreSection({phone})
            << QStringLiteral("=== Trust Store ===\n\nTrusted Devices: 1\n\n"
                              "  Alias: Pixel 8\n  Platform: android\n"
                              "  Fingerprint: 11:22:33:44:55:66:77...\n"
                              "  Paired: 2026-01-02 03:04:05\n"
                              "  Last Seen: 2026-02-03 04:05:06\n\n");

        QTest::newRow("no manifests")
            << transferManifestsSection({})
            << QStringLiteral("=== Transfer Manifests ===\n\nNo incomplete transfers\n");
        // The 16 characters of the id are cut to the first eight, "01234567", followed by dots.
        TransferManifest manifest;
        manifest.id = QStringLiteral("0123456789abcdef");
        manifest.operationType = TransferManifest::OperationType::folderPull;
        manifest.createdAt = localTime(2026, 3, 1, 12, 0, 0);
        using S = TransferManifest::FileStatus;
        // Three files are completed, and one each is failed, pending and skipped. The report must
        // say 3/6 completed and 2 pending, so the pending figure is neither the one file with that
        // status nor the three that are not completed.
        for (S status :
             {S::completed, S::completed, S::completed, S::failed, S::pending, S::skipped})
            manifest.files.append({QStringLiteral("a"), 1, status});
        QTest::newRow("manifest 3 of 6, 2 pending")
            << transferManifestsSection({manifest})
            << QStringLiteral("=== Transfer Manifests ===\n\nID: 01234567...\n"
                              "  Type: folderPull\n  Files: 3/6 completed\n  Pending: 2\n"
                              "  Created: 2026-03-01 12:00:00\n\n");
    }

    void sections()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Two rules are at work: the given home folder is replaced wherever it lies, and an account
    // folder directly under /home or /Users is replaced whoever owns it. Both also apply to paths
    // whose slashes are escaped.
    void homePaths_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");

        QTest::newRow("own home in a JSON string") << "/home/ann"
                                                   << R"({"path":"/home/ann/Pictures/a.png"})"
                                                   << R"({"path":"~/Pictures/a.png"})";
        // This home is not under /home, so only the path handed in can identify it.
        QTest::newRow("own home elsewhere") << "/var/lib/users/ann"
                                            << "moved /var/lib/users/ann/Music/x.mp3"
                                            << "moved ~/Music/x.mp3";
        QTest::newRow("bare home at the end") << "/home/ann"
                                              << "in /home/ann"
                                              << "in ~";
        QTest::newRow("every occurrence") << "/home/ann"
                                          << R"({"from":"/home/ann/a","to":"/home/ann/b"})"
                                          << R"({"from":"~/a","to":"~/b"})";
        QTest::newRow("another account") << "/home/ann"
                                         << "/home/bob/x and /Users/carol/y"
                                         << "~/x and ~/y";
        // Replacing the bare text "/home/ann" would leave "~a/x" and give away part of the name.
        // The own home has to end at a path boundary, and the rule for other accounts then turns
        // this path into "~/x".
        QTest::newRow("longer name is not the home") << "/home/ann"
                                                     << "/home/anna/x"
                                                     << "~/x";
        // The word "home" counts only at the start of a path. Inside a longer path it is an
        // ordinary folder name.
        QTest::newRow("not a home folder") << "/home/ann"
                                           << "/srv/home/data and /usr/share/home"
                                           << "/srv/home/data and /usr/share/home";
        QTest::newRow("no path") << "/home/ann"
                                 << "plain text"
                                 << "plain text";
        // The log file writes every "/" in its strings as "\/".
        QTest::newRow("own home as the log writes it")
            << "/home/ann" << R"({"path":"\/home\/ann\/Pictures\/a.png","to":"\/home\/ann"})"
            << R"({"path":"~\/Pictures\/a.png","to":"~"})";
        // The slashes after the home keep their escapes, so the text is still the same kind of
        // JSON string.
        QTest::newRow("own home elsewhere, as the log writes it")
            << "/var/lib/users/ann" << R"({"p":"\/var\/lib\/users\/ann\/x"})"
            << R"({"p":"~\/x"})";
        QTest::newRow("another account as the log writes it")
            << "/home/ann" << R"({"a":"\/home\/bob\/x","b":"\/Users\/carol","c":"\/home\/anna"})"
            << R"({"a":"~\/x","b":"~","c":"~"})";
    }

    void homePaths()
    {
        QFETCH(QString, home);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(shortenHomePaths(line, home), expected);
    }

    void logTail_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");

        QTest::newRow("fewer lines than asked") << QByteArray("a\nb") << 5 << "a\nb";
        // Lines are counted from the end: four segments with a count of 2 leave "c" and "d".
        QTest::newRow("last lines") << QByteArray("a\nb\nc\nd") << 2 << "c\nd";
        // A final line feed is a last, empty segment, and it counts.
        QTest::newRow("final line feed") << QByteArray("a\nb\nc\n") << 2 << "c\n";
        // An empty file exists and is readable, so the result is empty and not the note about a
        // missing file.
        QTest::newRow("empty file") << QByteArray() << 2000 << "";
        // Shortening is part of reading the tail, so callers do not have to do it themselves.
        QTest::newRow("home shortened")
            << QByteArray(R"({"p":"/home/ann/x"})") << 10 << R"({"p":"~/x"})";
        // The bytes ff and fe cannot occur in UTF-8. The whole file is then treated like a missing
        // one, including the readable first line.
        QTest::newRow("not UTF-8") << QByteArray("ok\n\xff\xfe") << 10 << "// No log file found\n";
    }

    void logTail()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        QFETCH(QString, expected);
        TempFolder folder;
        const QString path = folder.write(QStringLiteral("pelicandrop.jsonl"), content);
        QCOMPARE(recentLogLines(path, count, QStringLiteral("/home/ann")), expected);
    }

    // Lines as the application's log writer puts them in the file, paths in
    // messages and context values alike: the report holds no account name,
    // and its lines stay JSON.
    void loggedHomePathsAreShortened()
    {
        Rig rig;
        {
            // The function supplies the session line that heads the file. The block around the
            // writer ends before the report is generated, so the lines are flushed and the writer
            // is gone by the time the file is read.
            LogFileWriter writer(rig.logs.path(), [] { return QByteArray("{\"session\":1}\n"); });
            const auto write = [&writer](const QString &message, const LogContext &context) {
                const std::optional<QByteArray> line = LogRecord::jsonLine(
                    1772600767000, LogLevel::info, LogCategory::fileOps, message, context);
                // A failure here leaves only the lambda, and the test runs on. It is still
                // recorded as failed, and the line is not written.
                QVERIFY(line);
                writer.append(*line);
            };
            // Covers a path inside a message, a path as a context value, and the bare home folder
            // with nothing after it.
            write(QStringLiteral("Moved /home/ann/Pictures/a.png"),
                  {{QStringLiteral("path"), QStringLiteral("/home/ann/Pictures/a.png")},
                   {QStringLiteral("folder"), QStringLiteral("/home/ann")}});
            write(QStringLiteral("Copied"),
                  {{QStringLiteral("from"), QStringLiteral("/home/bob/Music/b.mp3")}});
            writer.flush();
        }
        auto report = generate(nullptr, rig.sources());
        QVERIFY(report);
        const QByteArray logs = readEntry(report->archivePath(), QStringLiteral("logs.jsonl"));
        // Searches the raw bytes, so a name is found in whatever form its path was written.
        QVERIFY2(!logs.contains("ann") && !logs.contains("bob"), logs.constData());
        QStringList found;
        for (const QByteArray &line : logs.split('\n')) {
            // Skips the session line, which is not a log record, and the empty piece after the
            // final line feed.
            if (line.isEmpty() || line.contains("session"))
                continue;
            QJsonParseError error;
            const QJsonObject record = QJsonDocument::fromJson(line, &error).object();
            // Shortening must not damage the quoting, so each remaining line has to parse on its
            // own.
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            found.append(record.value(QStringLiteral("msg")).toString());
            const QJsonObject data = record.value(QStringLiteral("data")).toObject();
            // QJsonObject iterates its keys in sorted order, which is why "folder" is expected
            // before "path" although it was written after it.
            for (auto it = data.constBegin(); it != data.constEnd(); ++it)
                found.append(it.key() + u'=' + it.value().toString());
        }
        QCOMPARE(found, (QStringList{"Moved ~/Pictures/a.png", "folder=~",
                                     "path=~/Pictures/a.png", "Copied", "from=~/Music/b.mp3"}));
    }

    void logTailWithoutFile()
    {
        TempFolder folder;
        // A missing file gives a note instead of an error, so the report can always include a log
        // entry.
        QCOMPARE(recentLogLines(folder.filePath(QStringLiteral("missing.jsonl")), 2000, {}),
                 QStringLiteral("// No log file found\n"));
    }

    void archiveHoldsTheReportFiles()
    {
        Rig rig;
        QString lines;
        for (int i = 0; i < 2500; ++i)
            lines += QStringLiteral("{\"n\":%1,\"path\":\"/home/ann/f\"}\n").arg(i);
        rig.logs.write(QStringLiteral("pelicandrop.jsonl"), lines.toUtf8());
        // The rotated log, like notes.txt and the link below, must stay out of the archive. The
        // expected entry names further down contain none of the three.
        rig.logs.write(QStringLiteral("pelicandrop.jsonl.1"), "old");
        rig.logs.write(QStringLiteral("metrics-20260301-101010.json"), "{\"m\":1}");
        rig.logs.write(QStringLiteral("diagnostics-20260302-101010.json"), "{\"d\":1}");
        rig.logs.write(QStringLiteral("crash_breadcrumb.txt"), "signal 11");
        rig.logs.write(QStringLiteral("notes.txt"), "not part of it");
        // The name of the link looks like a metrics file, but it leads to notes.txt. Choosing
        // files by name alone would pull foreign content into the report.
        QVERIFY(QFile::link(rig.logs.filePath(QStringLiteral("notes.txt")),
                            rig.logs.filePath(QStringLiteral("metrics-link.json"))));

        Sources sources = rig.sources();
        // The archiver sees the work folder; it must be private.
        QString workFolder;
        QFile::Permissions rootPermissions;
        // Wraps the real archiver to look at the folders while they exist, since the work folder
        // is gone when generate() returns. The captured locals are still alive, because the call
        // happens inside generate().
        sources.archiver = [&](const QString &archive, const QStringList &files) {
            workFolder = QFileInfo(files.first()).absolutePath();
            // The folder that holds the archive is the report's private root.
            rootPermissions = QFileInfo(QFileInfo(archive).absolutePath()).permissions();
            return DiagnosticArchive::write(archive, files);
        };
        auto report = generate(nullptr, sources);
        QVERIFY(report);
        QCOMPARE(report->fileName(), QStringLiteral("Pelicandrop-Diagnostic-20260304-050607.zip"));
        // Qt reports the current user's rights in the User flags besides the owner's, so these are
        // masked out. What is left must be exactly read, write and enter for the owner, with
        // nothing for the group or others.
        QCOMPARE(rootPermissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Only the archive outlives generation. The loose files it was made from are removed.
        QVERIFY(!QFileInfo::exists(workFolder));

        // The order is fixed as well: the five written sections, then the diagnostics file before
        // the metrics file, and the crash note last.
        QCOMPARE(DiagnosticArchive::entryNames(report->archivePath()),
                 QStringList({"system_info.txt", "app_state.txt", "logs.jsonl", "trust_store.txt",
                              "transfer_manifests.txt", "diagnostics-20260302-101010.json",
                              "metrics-20260301-101010.json", "crash_breadcrumb.txt"}));
        const QByteArray logs = readEntry(report->archivePath(), QStringLiteral("logs.jsonl"));
        // 2000 segments, the last one the empty segment after the final line feed.
        QCOMPARE(logs.count('\n'), 1999);
        QVERIFY(logs.startsWith("{\"n\":501,\"path\":\"~/f\"}\n"));
        QVERIFY(logs.endsWith("{\"n\":2499,\"path\":\"~/f\"}\n"));
        QCOMPARE(readEntry(report->archivePath(), QStringLiteral("crash_breadcrumb.txt")),
                 QByteArray("signal 11"));
        QCOMPARE(readEntry(report->archivePath(), QStringLiteral("app_state.txt")),
                 QByteArray("=== App State ===\n\nAppState not available\n"));

        // The path is copied first, because it is needed after the report is gone. The report owns
        // its folder and removes it when destroyed.
        const QString folder = report->folderPath();
        report.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    void exportOutcomes_data()
    {
        QTest::addColumn<bool>("archiveFails");
        QTest::addColumn<QString>("answer"); // "" cancels, "dir" names a folder
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("expected");

        using O = DiagnosticReportExport::Outcome;
        const QString saved = QStringLiteral("report.zip");
        // The new file is revealed before the log line that confirms the saving.
        QTest::newRow("saved") << false << saved << int(O::saved)
                               << QStringList{"log info: Generating diagnostic report",
                                              "log info: Diagnostic report generated",
                                              "save dialog: Save Diagnostic Report",
                                              "reveal: <destination>/report.zip",
                                              "log info: Diagnostic report saved"};
        // Cancelling is not an error: no alert appears, and nothing is logged after the dialog.
        QTest::newRow("cancelled") << false << QString() << int(O::cancelled)
                                   << QStringList{"log info: Generating diagnostic report",
                                                  "log info: Diagnostic report generated",
                                                  "save dialog: Save Diagnostic Report"};
        // An answer is prepared but not used, because a failed archive ends the export before the
        // dialog opens.
        QTest::newRow("archive fails")
            << true << saved << int(O::generationFailed)
            << QStringList{"log info: Generating diagnostic report",
                           "log error: Diagnostic ZIP creation failed",
                           "alert: Report Generation Failed / Could not generate the diagnostic "
                           "report. Check the logs for details."};
        // The folder in this answer does not exist, so the report is generated and the failure
        // comes only when it is saved. The alert names the file without its folder.
        QTest::newRow("save fails")
            << false << QStringLiteral("missing-folder/report.zip") << int(O::saveFailed)
            << QStringList{"log info: Generating diagnostic report",
                           "log info: Diagnostic report generated",
                           "save dialog: Save Diagnostic Report",
                           "log error: Failed to save diagnostic report",
                           "alert: Couldn\u2019t Save Diagnostic Report / \u201Creport.zip\u201D "
                           "could not be saved: <reason>"};
    }

    void exportOutcomes()
    {
        QFETCH(bool, archiveFails);
        QFETCH(QString, answer);
        QFETCH(int, outcome);
        QFETCH(QStringList, expected);

        Rig rig;
        rig.logs.write(QStringLiteral("pelicandrop.jsonl"), "{}\n");
        const QString destination = rig.destination.filePath(answer);
        // An empty answer becomes nullopt, which is how the scripted dialog reports a cancel.
        rig.chooser.answer = answer.isEmpty() ? std::nullopt : std::optional(destination);
        Sources sources = rig.sources();
        if (archiveFails) {
            // An archiver returns an error text, or nullopt on success, so having a value means
            // failure here.
            sources.archiver = [](const QString &, const QStringList &) {
                return std::optional<QString>(QStringLiteral("disk full"));
            };
        }
        QCOMPARE(int(rig.run(sources)), outcome);

        QStringList events;
        // Takes a copy of each line, because the parts that change from run to run are replaced
        // before comparing.
        for (QString line : rig.events->lines) {
            line.replace(rig.destination.path(), QStringLiteral("<destination>"));
            const qsizetype reason = line.indexOf(QStringLiteral("could not be saved: "));
            // The searched phrase is 20 characters long, so this keeps the line up to and
            // including it. The reason after it comes from the system and is not compared.
            if (reason >= 0)
                line = line.left(reason + 20) + QStringLiteral("<reason>");
            events.append(line);
        }
        // Compared as one text, so the order of the events counts as much as their wording.
        QCOMPARE(events.join(u'\n'), expected.join(u'\n'));
        if (outcome == int(DiagnosticReportExport::Outcome::saved)) {
            QCOMPARE(rig.chooser.lastRequest.suggestedPath,
                     rig.destination.filePath(
                         QStringLiteral("Pelicandrop-Diagnostic-20260304-050607.zip")));
            // The names can be read only from a valid archive, so this shows that a complete ZIP
            // reached the destination.
            QVERIFY(DiagnosticArchive::entryNames(destination).has_value());
        }
        // Nothing stays in the temporary folder, whatever happened.
        QCOMPARE(
            QDir(rig.temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void saveReplacesAnExistingFile()
    {
        Rig rig;
        // The old content is not a ZIP. Entry names can be read afterwards only if the new report
        // really took its place.
        const QString destination =
            rig.destination.write(QStringLiteral("report.zip"), "an older report");
        rig.chooser.answer = destination;
        QCOMPARE(rig.run(rig.sources()), DiagnosticReportExport::Outcome::saved);
        QVERIFY(DiagnosticArchive::entryNames(destination).has_value());
        // The old file is replaced under its own name, with no second copy and no temporary file
        // beside it.
        QCOMPARE(rig.destination.files(), QStringList{QStringLiteral("report.zip")});
    }

    void archiveNeverOpensAnExistingPath()
    {
        TempFolder folder;
        const QString taken = folder.write(QStringLiteral("taken.zip"), "keep me");
        const QString file = folder.write(QStringLiteral("a.txt"), "a");
        // The returned value is an error: a path that already exists is refused, neither
        // overwritten nor extended. Callers must therefore choose an unused path for the archive.
        QVERIFY(DiagnosticArchive::write(taken, {file}).has_value());
        QCOMPARE(folder.read(QStringLiteral("taken.zip")), QByteArray("keep me"));
    }
};

// The moc include has to follow, because the Q_OBJECT class is declared in this source file and
// not in a header.
PD_TEST_GUI_MAIN(TestDiagnosticReport)
#include "tst_diagnosticreport.moc"
