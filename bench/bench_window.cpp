// bench_window: the main window (offscreen) with large folders and a large
// batch, each figure beside a reference measured in the same run.
//
//     bench_window [--quick] [--runs N] [--computer-entries N] [--phone-entries N]
//                  [--batch-count N] [--no-batch]
//
//   computer folder (100,000 entries): the time from the window being told
//       to show the folder until the list's first paint with rows, against
//       `ls -l` of the same folder (output to /dev/null); the longest gap of
//       a 10 ms main-thread ticker from then until the listing is applied and
//       painted; the resident memory that the listing adds.
//   phone folder (50,000 entries, the fake phone over HTTPS on 127.0.0.1 in
//       a process of its own): the same figures after navigating to it,
//       against curl fetching the same listing with the computer's client
//       certificate (and `ls -l` of the folder behind it, for scale).
//   batch (10,000 files of 4 KiB, phone to computer): the window connected
//       and showing the destination folder while its own engine runs the
//       batch, against the same batch through an engine and a connection
//       made as the window makes them, without a window: files per second,
//       the longest main-thread gap, the main thread's CPU.
//   idle window: the process's resident memory with the window shown and
//       nothing listed, and what 100,000 listed entries add.
//
// Beside each longest main-thread gap stands the most CPU time the main thread
// used between two ticks of the same meter: on a busy machine a gap can be
// the scheduler's alone, and this tells the window's own work from it.
//
// Every measured window runs in a fresh child process (the roles below), so
// one run's memory or caches never count in the next. The phone runs in a
// child of its own, so its work never counts as the window's. The last line
// holds every figure as key=value pairs.
//
// --quick: small sizes and one run; checks that every role ends with every
// entry and file in place, and asserts no speed or size. --no-batch: the
// folders alone, without the batch's figures.

#include "benchfolders.h"
#include "benchroles.h"
#include "benchsupport.h"
#include "gapmeter.h"

#include "app/mainwindow/mainwindow.h"
#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/filegridview.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "window/windowstate.h"
#include "wire/requestencoding.h"

#include "testcomputer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const QString phoneRoot = QStringLiteral("/storage/emulated/0");

// ---------------------------------------------------------------- in a role

// This process's resident memory now, in MiB.
double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The CPU time (user + system) of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds (checked every 2 ms) or the time is
// up; whether it holds.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// Runs the event loop for `ms` milliseconds.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes the first paint of a view's viewport while `ready` holds: rows of
// the awaited listing reach the screen.
class PaintWatcher : public QObject
{
public:
    PaintWatcher(const QElapsedTimer &clock, std::function<bool()> ready)
        : m_clock(clock)
        , m_ready(std::move(ready))
    {
    }
    void watch(QAbstractItemView *view) { view->viewport()->installEventFilter(this); }
    bool seen() const { return m_firstNs >= 0; }
    double seconds() const { return double(m_firstNs) / 1e9; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_firstNs < 0 && m_clock.isValid() && m_ready())
            m_firstNs = m_clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer &m_clock;
    std::function<bool()> m_ready;
    qint64 m_firstNs = -1;
};

std::unique_ptr<CertificateManager> certificatesIn(const QString &folder)
{
    CertificateManager::Options options;
    options.directory = folder;
    options.now = [] { return QDateTime::currentDateTimeUtc(); };
    options.machineUuid = [] { return std::optional<QString>(); };
    return std::make_unique<CertificateManager>(options);
}

// What a window needs to reach the phone: this computer's identity, a trust
// store that knows the phone, and an application state on them (no
// process-wide services, discovery never started).
struct Computer
{
    Computer(const QString &identityFolder, const QString &stateFolder, const QString &phoneFingerprint)
    {
        certificates = certificatesIn(identityFolder);
        trustStore = std::make_unique<TrustStore>(std::make_unique<QSettings>(
            stateFolder + QStringLiteral("/settings.ini"), QSettings::IniFormat));
        TrustStore::TrustedDevice trusted;
        trusted.deviceId = QStringLiteral("bench-phone");
        trusted.alias = QStringLiteral("Bench Phone");
        trusted.fingerprint = phoneFingerprint;
        trusted.platform = QStringLiteral("android");
        trusted.pairedAt = QDateTime::currentDateTimeUtc();
        trusted.lastSeen = trusted.pairedAt;
        trustStore->add(trusted);
        appState = std::make_unique<AppState>(
            TestComputer::appStateOptions(*certificates, *trustStore));
    }

    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    std::unique_ptr<AppState> appState;
};

MulticastService::DiscoveredDevice phoneDevice(quint16 port, const QString &fingerprint)
{
    MulticastService::DiscoveredDevice device;
    device.alias = QStringLiteral("Bench Phone");
    device.deviceModel = QStringLiteral("Pixel 8");
    device.platform = QStringLiteral("android");
    device.fingerprint = fingerprint;
    device.address = QStringLiteral("127.0.0.1");
    device.port = port;
    return device;
}

// A window shown, with its computer pane on `computerFolder`, its connection on
// the phone when one is given, settled; nothing when it does not come up.
std::unique_ptr<MainWindow> showWindow(const QString &computerFolder, Computer *computer = nullptr,
                                       quint16 port = 0, const QString &phoneFingerprint = {})
{
    auto window = std::make_unique<MainWindow>(nullptr);
    window->windowState().setDestination(computerFolder);
    if (computer)
        window->connection().setAppState(computer->appState.get());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    if (computer) {
        window->connection().connect(phoneDevice(port, phoneFingerprint));
        const bool listed = waitFor(
            [&] {
                PaneView *pane = window->phonePane();
                const PhonePaneModel *model = pane ? pane->model<PhonePaneModel>() : nullptr;
                return model && pane->isVisible() && !model->isLoading() &&
                       !model->files().isEmpty();
            },
            20000);
        if (!listed) {
            std::fprintf(stderr, "the window did not list the phone\n");
            return nullptr;
        }
    }
    waitFor([&] { return !window->computerPane()->source()->isLoading(); }, 20000);
    settle(500);
    return window;
}

// "--window-mac FOLDER IDLE_FOLDER ENTRIES": a window on an empty folder,
// then on FOLDER.
int computerRole(const QStringList &arguments)
{
    if (arguments.size() != 3)
        return 2;
    const QString folder = arguments.at(0);
    const int entries = arguments.at(2).toInt();
    const double baseRss = rssMiB();
    std::unique_ptr<MainWindow> window = showWindow(arguments.at(1));
    if (!window)
        return 1;
    const double idleRss = rssMiB();

    PaneView *pane = window->computerPane();
    ComputerPaneModel *model = pane->model<ComputerPaneModel>();
    QAbstractItemModel *rows = pane->listView()->model();
    QElapsedTimer clock;
    PaintWatcher painted(clock, [rows] { return rows->rowCount() > 0; });
    painted.watch(pane->listView());
    painted.watch(pane->gridView());
    double loadedSeconds = -1;
    QObject::connect(model, &ComputerPaneModel::listItemsChanged, model, [&] {
        if (loadedSeconds < 0 && model->localFiles().size() == entries)
            loadedSeconds = double(clock.nsecsElapsed()) / 1e9;
    });

    Bench::GapMeter meter;
    const double cpuBefore = threadCpuSeconds();
    clock.start();
    window->windowState().setDestination(folder);
    const bool done = waitFor([&] { return painted.seen() && loadedSeconds >= 0; }, 300000);
    settle(300);
    meter.stop();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double listedRss = rssMiB();
    if (!done || rows->rowCount() != entries) {
        std::fprintf(stderr, "the computer pane shows %d of %d entries\n", rows->rowCount(),
                     entries);
        return 1;
    }
    std::printf("first_rows_s=%.4f loaded_s=%.4f gap_ms=%.1f busy_ms=%.1f control_gap_ms=%.1f "
                "main_cpu_s=%.3f base_rss_mib=%.1f idle_rss_mib=%.1f listed_rss_mib=%.1f\n",
                painted.seconds(), loadedSeconds, meter.gapMs(), meter.busyMs(),
                meter.controlGapMs(), cpu, baseRss, idleRss, listedRss);
    return 0;
}

// "--window-phone IDENTITY STATE PORT PHONE_FINGERPRINT PHONE_FOLDER ENTRIES
//  IDLE_FOLDER": a window connected to the phone (at its root), then
// navigated to PHONE_FOLDER.
int phoneRole(const QStringList &arguments)
{
    if (arguments.size() != 7)
        return 2;
    const quint16 port = quint16(arguments.at(2).toUInt());
    const QString fingerprint = arguments.at(3);
    const QString folder = arguments.at(4);
    const int entries = arguments.at(5).toInt();
    Computer computer(arguments.at(0), arguments.at(1), fingerprint);
    std::unique_ptr<MainWindow> window = showWindow(arguments.at(6), &computer, port, fingerprint);
    if (!window)
        return 1;
    const double connectedRss = rssMiB();

    PaneView *pane = window->phonePane();
    PhonePaneModel *model = pane->model<PhonePaneModel>();
    QAbstractItemModel *rows = pane->listView()->model();
    QElapsedTimer clock;
    bool arrived = false;
    double loadedSeconds = -1;
    QObject::connect(model, &PhonePaneModel::listItemsChanged, model, [&] {
        if (model->currentPath() != folder || model->files().isEmpty())
            return;
        arrived = true;
        if (loadedSeconds < 0 && model->files().size() == entries)
            loadedSeconds = double(clock.nsecsElapsed()) / 1e9;
    });
    PaintWatcher painted(clock, [&] { return arrived && rows->rowCount() > 0; });
    painted.watch(pane->listView());
    painted.watch(pane->gridView());

    Bench::GapMeter meter;
    const double cpuBefore = threadCpuSeconds();
    clock.start();
    model->navigate(folder);
    const bool done = waitFor([&] { return painted.seen() && loadedSeconds >= 0; }, 300000);
    settle(300);
    meter.stop();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double listedRss = rssMiB();
    if (!done || rows->rowCount() != entries) {
        std::fprintf(stderr, "the phone pane shows %d of %d entries (%s)\n", rows->rowCount(),
                     entries, qPrintable(model->errorMessage().value_or(QString())));
        return 1;
    }
    std::printf("first_rows_s=%.4f loaded_s=%.4f gap_ms=%.1f busy_ms=%.1f control_gap_ms=%.1f "
                "main_cpu_s=%.3f connected_rss_mib=%.1f listed_rss_mib=%.1f\n",
                painted.seconds(), loadedSeconds, meter.gapMs(), meter.busyMs(),
                meter.controlGapMs(), cpu, connectedRss, listedRss);
    return 0;
}

// "--window-batch IDENTITY STATE PORT PHONE_FINGERPRINT PHONE_FOLDER LISTING
//  DESTINATION": a window connected to the phone, its computer pane on
// DESTINATION, downloads the files of PHONE_FOLDER (those of the storage
// folder LISTING) there through its own engine.
// "--engine-batch …" (the same arguments): the same batch through an engine
// and a connection made as the window makes them (the same loggers, the same
// settings), without a window.
int batchRole(const QStringList &arguments, bool withWindow)
{
    if (arguments.size() != 7)
        return 2;
    const quint16 port = quint16(arguments.at(2).toUInt());
    const QString fingerprint = arguments.at(3);
    const QString from = arguments.at(4);
    const QString to = arguments.at(6);
    Computer computer(arguments.at(0), arguments.at(1), fingerprint);
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ConnectionState> ownConnection;
    std::unique_ptr<DirectTransferService> ownService;
    if (withWindow) {
        window = showWindow(to, &computer, port, fingerprint);
        if (!window)
            return 1;
    } else {
        ownConnection = std::make_unique<ConnectionState>();
        ownService = std::make_unique<DirectTransferService>();
        ownService->setConnection(ownConnection.get());
        ownConnection->setAppState(computer.appState.get());
        ownConnection->connect(phoneDevice(port, fingerprint));
        if (!waitFor([&] { return ownConnection->isConnected(); }, 20000)) {
            std::fprintf(stderr, "no connection to the phone\n");
            return 1;
        }
        settle(500);
    }
    ConnectionState &connection = withWindow ? window->connection() : *ownConnection;
    DirectTransferService &service = withWindow ? window->transferService() : *ownService;

    // Collected before the clock starts, as in the batch without a window.
    QList<TransferClient::FileEntry> files;
    const QDir listing(arguments.at(5));
    for (const QFileInfo &info : listing.entryInfoList(QDir::Files, QDir::Name)) {
        TransferClient::FileEntry entry;
        entry.name = info.fileName();
        entry.path = from + u'/' + entry.name;
        entry.size = info.size();
        files.append(entry);
    }

    QEventLoop loop;
    const auto quitWhenIdle = [&] {
        if (!service.isTransferring() && !service.isPreparing())
            loop.quit();
    };
    QObject::connect(&service, &DirectTransferService::isTransferringChanged, &loop, quitWhenIdle);
    QObject::connect(&service, &DirectTransferService::isPreparingChanged, &loop, quitWhenIdle);

    Bench::GapMeter meter;
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    service.startDownload(files, from, to, connection.transferClient());
    if (service.isTransferring() || service.isPreparing())
        loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    // The end of the batch: the pane's refresh of the full folder, the
    // notification.
    settle(500);
    meter.stop();
    const qint64 completed = service.batch().completedCount();
    if (completed != files.size()) {
        std::fprintf(stderr, "%lld of %lld files completed\n", static_cast<long long>(completed),
                     static_cast<long long>(files.size()));
        return 1;
    }
    std::printf("seconds=%.6f files=%lld completed=%lld max_gap_ms=%.1f busy_ms=%.1f "
                "control_gap_ms=%.1f main_cpu_s=%.3f\n",
                seconds, static_cast<long long>(files.size()), static_cast<long long>(completed),
                meter.gapMs(), meter.busyMs(), meter.controlGapMs(), cpu);
    return 0;
}

// ------------------------------------------------------------- the parent

double median(QList<double> values)
{
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Median, min and max of a figure over the runs.
struct Spread
{
    double median = std::nan("");
    double min = std::nan("");
    double max = std::nan("");

    static Spread of(const QList<double> &values)
    {
        Spread spread;
        if (values.isEmpty())
            return spread;
        spread.median = ::median(values);
        spread.min = *std::min_element(values.cbegin(), values.cend());
        spread.max = *std::max_element(values.cbegin(), values.cend());
        return spread;
    }
    QString text(int decimals) const
    {
        return QStringLiteral("%1 (%2–%3)")
            .arg(median, 0, 'f', decimals)
            .arg(min, 0, 'f', decimals)
            .arg(max, 0, 'f', decimals);
    }
};

QMap<QByteArray, double> keyValues(const QByteArray &output)
{
    QMap<QByteArray, double> values;
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (const QByteArray &pair : lines.value(lines.size() - 1).split(' ')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0)
            values.insert(pair.left(equals), pair.mid(equals + 1).toDouble());
    }
    return values;
}

struct Settings
{
    bool quick = false;
    int runs = 3;
    int computerEntries = 100000;
    int phoneEntries = 50000;
    int batchCount = 10000;
    // The batch's figures too (--no-batch: the folders' alone).
    bool batch = true;
    qint64 batchFileSize = 4096;
};

class Benchmark
{
public:
    Benchmark(Settings settings, QString program)
        : m_settings(settings)
        , m_program(std::move(program))
    {
    }
    ~Benchmark() { m_phone.stop(); }

    int run();

private:
    QString path(const QString &relative) const { return m_work.filePath(relative); }
    QString storage(const QString &relative) const
    {
        return path(QStringLiteral("phone/") + relative);
    }
    bool prepare();
    // A child role of this program; its figures, or nothing when it failed.
    std::optional<QMap<QByteArray, double>> role(const QStringList &arguments);
    // Wall seconds of a reference command (output to /dev/null).
    std::optional<double> reference(const QStringList &argv);
    QStringList windowArguments() const;
    void fail(const QString &what)
    {
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
        m_failures.append(what);
    }

    Settings m_settings;
    QString m_program;
    QTemporaryDir m_work;
    QString m_key;
    QString m_cert;
    QString m_fingerprint; // this computer's
    QString m_phoneUrl;
    quint16 m_phonePort = 0;
    QString m_phoneFingerprint;
    Bench::Server m_phone;
    QStringList m_failures;
};

bool Benchmark::prepare()
{
    if (!m_work.isValid())
        return false;
    // PELICANDROP_BENCH_KEEP=1 keeps the run's folder, to run a role again by hand.
    if (!qEnvironmentVariableIsEmpty("PELICANDROP_BENCH_KEEP")) {
        m_work.setAutoRemove(false);
        std::printf("the run's folder: %s\n", qPrintable(m_work.path()));
    }
    // The windows keep their settings, logs and records in the run's folder,
    // never the user's, and post no notification on the user's desktop.
    const QString home = path(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME"}) {
        const QString folder = home + u'/' + QLatin1String(name);
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    const QString runtime = path(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // This computer's identity (the windows load the same one), as PEM for curl.
    auto certificates = certificatesIn(path(QStringLiteral("identity")));
    const CertificateManager::IdentityResult identity = certificates->identity();
    if (!identity.ok())
        return false;
    m_fingerprint = identity.identity.fingerprint;
    m_key = path(QStringLiteral("computer-key.pem"));
    m_cert = path(QStringLiteral("computer-cert.pem"));
    if (!Bench::writePem(identity.identity, m_key, m_cert))
        return false;

    std::printf("making the folders…\n");
    std::fflush(stdout);
    for (const QString &folder : {QStringLiteral("mac"), QStringLiteral("idle"),
                                 QStringLiteral("phone/big"), QStringLiteral("phone/batch"),
                                 QStringLiteral("state")}) {
        if (!QDir().mkpath(path(folder)))
            return false;
    }
    if (!Bench::makeFolder(path(QStringLiteral("mac")), m_settings.computerEntries) ||
        !Bench::makeFolder(storage(QStringLiteral("big")), m_settings.phoneEntries))
        return false;
    for (int i = 0; m_settings.batch && i < m_settings.batchCount; ++i) {
        const QString name = QStringLiteral("small-%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        if (!Bench::writeTestFile(storage(QStringLiteral("batch/") + name),
                                  m_settings.batchFileSize, quint64(i) + 1))
            return false;
    }

    if (!m_phone.start({m_program, QStringLiteral("--serve-phone"), path(QStringLiteral("phone")),
                        m_fingerprint}))
        return false;
    const std::optional<QByteArray> line = m_phone.readLine(20000);
    if (!line)
        return false;
    const QList<QByteArray> parts = line->trimmed().split(' ');
    m_phonePort = quint16(parts.value(0).toUInt());
    m_phoneFingerprint = QString::fromLatin1(parts.value(1));
    m_phoneUrl = QStringLiteral("https://127.0.0.1:%1").arg(m_phonePort);
    return m_phonePort != 0 && !m_phoneFingerprint.isEmpty();
}

std::optional<QMap<QByteArray, double>> Benchmark::role(const QStringList &arguments)
{
    if (!qEnvironmentVariableIsEmpty("PELICANDROP_BENCH_KEEP"))
        std::printf("%s\n", qPrintable(arguments.join(u' ')));
    const Bench::ChildRun run = Bench::runChild(QStringList{m_program} + arguments);
    if (!run.exitedCleanly) {
        fail(arguments.value(0) + QStringLiteral(" ended in failure"));
        return std::nullopt;
    }
    return keyValues(run.output);
}

std::optional<double> Benchmark::reference(const QStringList &argv)
{
    QStringList shell = {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                         QStringLiteral("exec \"$@\" >/dev/null"), QStringLiteral("sh")};
    const Bench::ChildRun run = Bench::runChild(shell + argv);
    if (!run.exitedCleanly) {
        fail(argv.join(u' ') + QStringLiteral(" ended in failure"));
        return std::nullopt;
    }
    return run.wallSeconds;
}

QStringList Benchmark::windowArguments() const
{
    return {path(QStringLiteral("identity")), path(QStringLiteral("state")),
            QString::number(m_phonePort), m_phoneFingerprint};
}

void row(const char *what, const QString &ours, const QString &reference, const QString &goal,
         std::optional<bool> met)
{
    std::printf("%-40s %-26s %-30s %-16s %s\n", what, qPrintable(ours), qPrintable(reference),
                qPrintable(goal), met ? (*met ? "met" : "MISSED") : "");
}

int Benchmark::run()
{
    if (!prepare()) {
        std::fprintf(stderr, "could not set up the run in %s\n", qPrintable(m_work.path()));
        return 1;
    }
    const int runs = m_settings.runs;
    const QString bigFolder = phoneRoot + QStringLiteral("/big");
    const QString batchFolder = phoneRoot + QStringLiteral("/batch");
    const QString listingUrl =
        m_phoneUrl + QStringLiteral("/api/v2/files?path=") + RequestEncoding::encodePhonePath(bigFolder);
    const QStringList curl = {QStringLiteral("curl"), QStringLiteral("--silent"),
                              QStringLiteral("--show-error"), QStringLiteral("--fail"),
                              QStringLiteral("-k"), QStringLiteral("--cert"), m_cert,
                              QStringLiteral("--key"), m_key, listingUrl};

    // Warm the caches once, so that neither side pays for the first read.
    (void)reference({QStringLiteral("ls"), QStringLiteral("-l"), path(QStringLiteral("mac"))});
    (void)reference({QStringLiteral("ls"), QStringLiteral("-l"), storage(QStringLiteral("big"))});

    QList<double> lsComputer, curlPhone, lsPhone;
    QList<double> computerFirst, computerLoaded, computerGap, computerBusy, computerAdded, idleRss, baseRss;
    QList<double> phoneFirst, phoneLoaded, phoneGap, phoneBusy, phoneAdded;
    QList<double> withFps, withoutFps, withGap, withoutGap, withBusy, withCpu, withoutCpu;
    double controlGap = 0;

    for (int i = 0; i < runs; ++i) {
        std::printf("run %d of %d…\n", i + 1, runs);
        std::fflush(stdout);
        if (auto s = reference({QStringLiteral("ls"), QStringLiteral("-l"), path(QStringLiteral("mac"))}))
            lsComputer.append(*s);
        if (auto f = role({QStringLiteral("--window-mac"), path(QStringLiteral("mac")),
                           path(QStringLiteral("idle")), QString::number(m_settings.computerEntries)})) {
            computerFirst.append(f->value("first_rows_s"));
            computerLoaded.append(f->value("loaded_s"));
            computerGap.append(f->value("gap_ms"));
            computerBusy.append(f->value("busy_ms"));
            computerAdded.append(f->value("listed_rss_mib") - f->value("idle_rss_mib"));
            idleRss.append(f->value("idle_rss_mib"));
            baseRss.append(f->value("base_rss_mib"));
            controlGap = qMax(controlGap, f->value("control_gap_ms"));
        }

        if (auto s = reference(curl))
            curlPhone.append(*s);
        if (auto s = reference({QStringLiteral("ls"), QStringLiteral("-l"), storage(QStringLiteral("big"))}))
            lsPhone.append(*s);
        if (auto f = role(QStringList{QStringLiteral("--window-phone")} + windowArguments() +
                          QStringList{bigFolder, QString::number(m_settings.phoneEntries),
                                      path(QStringLiteral("idle"))})) {
            phoneFirst.append(f->value("first_rows_s"));
            phoneLoaded.append(f->value("loaded_s"));
            phoneGap.append(f->value("gap_ms"));
            phoneBusy.append(f->value("busy_ms"));
            phoneAdded.append(f->value("listed_rss_mib") - f->value("connected_rss_mib"));
            controlGap = qMax(controlGap, f->value("control_gap_ms"));
        }

        if (!m_settings.batch)
            continue;
        // The two batches, each into a fresh folder, checked byte for byte.
        const auto checkBatch = [&](const QString &destination) {
            for (int n = 0; n < m_settings.batchCount; ++n) {
                const QString name = QStringLiteral("small-%1.bin").arg(n, 5, 10, QLatin1Char('0'));
                if (!Bench::sameContent(storage(QStringLiteral("batch/") + name),
                                        destination + u'/' + name)) {
                    fail(QStringLiteral("%1 differs in %2").arg(name, destination));
                    return false;
                }
            }
            return true;
        };
        const QString withDestination = path(QStringLiteral("with-%1").arg(i));
        const QString withoutDestination = path(QStringLiteral("without-%1").arg(i));
        QDir().mkpath(withDestination);
        QDir().mkpath(withoutDestination);
        const auto batchWithout = [&] {
            if (auto f = role(QStringList{QStringLiteral("--engine-batch")} + windowArguments() +
                              QStringList{batchFolder, storage(QStringLiteral("batch")),
                                          withoutDestination});
                f && checkBatch(withoutDestination)) {
                withoutFps.append(f->value("files") / f->value("seconds"));
                withoutGap.append(f->value("max_gap_ms"));
                withoutCpu.append(f->value("main_cpu_s"));
                controlGap = qMax(controlGap, f->value("control_gap_ms"));
            }
        };
        const auto batchWith = [&] {
            if (auto f = role(QStringList{QStringLiteral("--window-batch")} + windowArguments() +
                              QStringList{batchFolder, storage(QStringLiteral("batch")),
                                          withDestination});
                f && checkBatch(withDestination)) {
                withFps.append(f->value("files") / f->value("seconds"));
                withGap.append(f->value("max_gap_ms"));
                withBusy.append(f->value("busy_ms"));
                withCpu.append(f->value("main_cpu_s"));
                controlGap = qMax(controlGap, f->value("control_gap_ms"));
            }
        };
        // Each goes first in every other run, so neither gains from the order.
        if (i % 2 == 0) {
            batchWithout();
            batchWith();
        } else {
            batchWith();
            batchWithout();
        }
        QDir(withDestination).removeRecursively();
        QDir(withoutDestination).removeRecursively();
    }

    const Spread computerFirstS = Spread::of(computerFirst), lsComputerS = Spread::of(lsComputer);
    const Spread phoneFirstS = Spread::of(phoneFirst), curlS = Spread::of(curlPhone);
    const Spread lsPhoneS = Spread::of(lsPhone);
    const Spread computerGapS = Spread::of(computerGap), phoneGapS = Spread::of(phoneGap);
    const Spread computerBusyS = Spread::of(computerBusy), phoneBusyS = Spread::of(phoneBusy);
    const Spread withBusyS = Spread::of(withBusy);
    const Spread computerAddedS = Spread::of(computerAdded), phoneAddedS = Spread::of(phoneAdded);
    const Spread idleS = Spread::of(idleRss), baseS = Spread::of(baseRss);
    const Spread withS = Spread::of(withFps), withoutS = Spread::of(withoutFps);
    const Spread withGapS = Spread::of(withGap), withoutGapS = Spread::of(withoutGap);
    const Spread withCpuS = Spread::of(withCpu), withoutCpuS = Spread::of(withoutCpu);
    const double computerRatio = computerFirstS.median / lsComputerS.median;
    const double phoneRatio = phoneFirstS.median / curlS.median;
    const double cost = 1.0 - withS.median / withoutS.median;
    // The folders' goals: first rows within a share of what the plain tools
    // take, and no main-thread slice longer than two ticks of the meter.
    constexpr double computerGoal = 0.6;
    constexpr double phoneGoal = 1.1;
    constexpr double folderGapGoal = 20;

    std::printf("\nWindow benchmarks: %d run%s each, median (min–max); the offscreen platform\n\n",
                runs, runs == 1 ? "" : "s");
    std::printf("%-40s %-26s %-30s %-16s %s\n", "", "window", "reference", "goal", "");
    const QString computerLabel = QStringLiteral("computer folder, %1 entries").arg(m_settings.computerEntries);
    std::printf("%s\n", qPrintable(computerLabel));
    row("  first rows on screen (s)", computerFirstS.text(3),
        QStringLiteral("ls -l %1").arg(lsComputerS.text(3)), QStringLiteral("≤ 0.6× ls -l"),
        computerRatio <= computerGoal);
    row("    ratio to the reference", QStringLiteral("%1×").arg(computerRatio, 0, 'f', 2), {}, {}, {});
    row("  whole listing applied (s)", Spread::of(computerLoaded).text(3), {}, {}, {});
    row("  longest main-thread gap (ms)", computerGapS.text(1), {}, QStringLiteral("≤ 20 ms"),
        computerGapS.max <= folderGapGoal);
    row("    most CPU between two ticks (ms)", computerBusyS.text(1), {}, QStringLiteral("≤ 20 ms"),
        computerBusyS.max <= folderGapGoal);
    row("  memory added (MiB)", computerAddedS.text(1), {}, QStringLiteral("< 64 MiB"),
        computerAddedS.max < 64);
    const QString phoneLabel = QStringLiteral("phone folder, %1 entries").arg(m_settings.phoneEntries);
    std::printf("%s\n", qPrintable(phoneLabel));
    row("  first rows on screen (s)", phoneFirstS.text(3),
        QStringLiteral("curl %1").arg(curlS.text(3)), QStringLiteral("≤ 1.1× curl"),
        phoneRatio <= phoneGoal);
    row("    ratio to the reference", QStringLiteral("%1×").arg(phoneRatio, 0, 'f', 2),
        QStringLiteral("ls -l of its folder %1").arg(lsPhoneS.text(3)), {}, {});
    row("  whole listing applied (s)", Spread::of(phoneLoaded).text(3), {}, {}, {});
    row("  longest main-thread gap (ms)", phoneGapS.text(1), {}, QStringLiteral("≤ 20 ms"),
        phoneGapS.max <= folderGapGoal);
    row("    most CPU between two ticks (ms)", phoneBusyS.text(1), {}, QStringLiteral("≤ 20 ms"),
        phoneBusyS.max <= folderGapGoal);
    row("  memory added (MiB)", phoneAddedS.text(1), {}, QStringLiteral("< 64 MiB"), {});
    if (m_settings.batch) {
        std::printf("batch, %d files of %s, phone to computer\n", m_settings.batchCount,
                    qPrintable(Bench::sizeLabel(m_settings.batchFileSize)));
        row("  files per second", withS.text(0),
            QStringLiteral("no window %1").arg(withoutS.text(0)), QStringLiteral("cost < 10 %"),
            cost < 0.10);
        row("    the window's cost", QStringLiteral("%1 %").arg(cost * 100, 0, 'f', 1), {}, {}, {});
        row("  longest main-thread gap (ms)", withGapS.text(1),
            QStringLiteral("no window %1").arg(withoutGapS.text(1)), QStringLiteral("≤ 50 ms"),
            withGapS.max <= 50);
        row("    most CPU between two ticks (ms)", withBusyS.text(1), {}, QStringLiteral("≤ 50 ms"),
            withBusyS.max <= 50);
        row("  main thread's CPU (s)", withCpuS.text(2),
            QStringLiteral("no window %1").arg(withoutCpuS.text(2)), {}, {});
    }
    std::printf("window memory (resident)\n");
    row("  idle window, whole process (MiB)", idleS.text(1),
        QStringLiteral("before the window %1").arg(baseS.text(1)), QStringLiteral("< 64 MiB"),
        idleS.max < 64);
    row("  with the computer folder listed (MiB)", computerAddedS.text(1), {},
        QStringLiteral("< 64 MiB more"), computerAddedS.max < 64);
    std::printf("\nlongest gap of the same ticker on an idle thread (the machine's noise): "
                "%.1f ms\n"
                "(a gap's own work: the most CPU time the main thread used between two ticks)\n",
                controlGap);
    const bool foldersMet = computerRatio <= computerGoal && phoneRatio <= phoneGoal &&
                            std::max(computerGapS.max, phoneGapS.max) <= folderGapGoal;
    const bool batchMet = !m_settings.batch || (cost < 0.10 && withGapS.max <= 50);
    const bool goalsMet = foldersMet && batchMet && idleS.max < 64 && computerAddedS.max < 64;
    std::printf("goals: %s\n", goalsMet ? "all met" : "some missed");

    std::printf("computer_entries=%d computer_first_s=%.4f ls_computer_s=%.4f computer_gap_ms=%.1f "
                "computer_added_mib=%.1f phone_entries=%d phone_first_s=%.4f curl_phone_s=%.4f "
                "ls_phone_s=%.4f phone_gap_ms=%.1f phone_added_mib=%.1f batch_files=%d "
                "with_window_fps=%.1f without_window_fps=%.1f window_cost=%.3f "
                "batch_gap_ms=%.1f computer_busy_ms=%.1f phone_busy_ms=%.1f batch_busy_ms=%.1f "
                "batch_main_cpu_s=%.3f no_window_main_cpu_s=%.3f "
                "idle_rss_mib=%.1f control_gap_ms=%.1f\n",
                m_settings.computerEntries, computerFirstS.median, lsComputerS.median, computerGapS.max,
                computerAddedS.median, m_settings.phoneEntries, phoneFirstS.median, curlS.median,
                lsPhoneS.median, phoneGapS.max, phoneAddedS.median, m_settings.batchCount,
                withS.median, withoutS.median, cost, withGapS.max, computerBusyS.max, phoneBusyS.max,
                withBusyS.max, withCpuS.median,
                withoutCpuS.median, idleS.median, controlGap);
    // Every figure of every run must be there.
    const bool complete =
        computerFirst.size() == runs && phoneFirst.size() == runs &&
        (!m_settings.batch || (withFps.size() == runs && withoutFps.size() == runs)) &&
        lsComputer.size() == runs && curlPhone.size() == runs;
    if (!complete)
        fail(QStringLiteral("figures missing"));
    if (!m_failures.isEmpty())
        return 1;
    return m_settings.quick || goalsMet ? 0 : 3;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_window [--quick] [--runs N] [--computer-entries N] "
                         "[--phone-entries N] [--batch-count N] [--no-batch]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QLatin1String("--engine-batch")) {
        QApplication app(argc, argv);
        return batchRole(app.arguments().mid(2), false);
    }
    if (first.startsWith(QLatin1String("--window-"))) {
        QApplication app(argc, argv);
        const QStringList arguments = app.arguments().mid(2);
        if (first == QLatin1String("--window-mac"))
            return computerRole(arguments);
        if (first == QLatin1String("--window-phone"))
            return phoneRole(arguments);
        if (first == QLatin1String("--window-batch"))
            return batchRole(arguments, true);
        return usage();
    }

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (first == QLatin1String("--serve-phone"))
        return BenchRoles::servePhone(arguments.mid(1));

    Settings settings;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString option = arguments.at(i);
        if (option == QLatin1String("--no-batch")) {
            settings.batch = false;
            continue;
        }
        if (option == QLatin1String("--quick")) {
            settings.quick = true;
            settings.runs = 1;
            settings.computerEntries = 2000;
            settings.phoneEntries = 1000;
            settings.batchCount = 200;
            continue;
        }
        bool ok = false;
        const int value = arguments.value(++i).toInt(&ok);
        if (!ok || value <= 0)
            return usage();
        if (option == QLatin1String("--runs"))
            settings.runs = value;
        else if (option == QLatin1String("--computer-entries"))
            settings.computerEntries = value;
        else if (option == QLatin1String("--phone-entries"))
            settings.phoneEntries = value;
        else if (option == QLatin1String("--batch-count"))
            settings.batchCount = value;
        else
            return usage();
    }
    return Benchmark(settings, QCoreApplication::applicationFilePath()).run();
}
