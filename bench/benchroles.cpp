#include "benchroles.h"

#include "benchsupport.h"

#include "transfer/directtransferservice.h"

#include "fakephone.h"
#include "fakephoneapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace BenchRoles {

namespace {

// Silent, unless PELICANDROP_BENCH_LOG is set: then every line goes to the
// standard error, to see why a batch failed.
LogFunction benchLog(const char *category)
{
    if (qEnvironmentVariableIsEmpty("PELICANDROP_BENCH_LOG"))
        return [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    return [category](LogLevel level, const QString &message,
                      const std::optional<LogContext> &context) {
        QString line = logLevelText(level) + u' ' + QLatin1String(category) + u' ' + message;
        if (context) {
            for (auto it = context->cbegin(); it != context->cend(); ++it)
                line += u' ' + it.key() + u'=' + it.value().toString();
        }
        std::fprintf(stderr, "%s\n", qPrintable(line));
    };
}

// The files of `folder` (not below it), sorted by name, as full paths.
QStringList filesOf(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

// Files per second over the completions from `first` to `last` (indices).
double rate(const std::vector<qint64> &doneNs, size_t first, size_t last)
{
    if (last <= first || last >= doneNs.size())
        return 0;
    const double seconds = double(doneNs[last] - doneNs[first]) / 1e9;
    return seconds > 0 ? double(last - first) / seconds : 0;
}

// The high-water mark of this process's resident memory since its exec, in
// MiB. (The kernel's child account starts from the parent's size at the
// spawn, so it cannot show a peak smaller than the parent's.)
double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

} // namespace

int servePhone(const QStringList &arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "--serve-phone STORAGE CLIENT_FINGERPRINT\n");
        return 2;
    }
    FakePhone phone;
    FakePhoneApi api(phone, arguments.at(0));
    api.trust(arguments.at(1));
    QString error;
    if (!phone.start(&error)) {
        std::fprintf(stderr, "phone: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d %s\n", int(phone.port()), qPrintable(phone.fingerprint()));
    std::fflush(stdout);
    // The phone logs every request for tests to inspect; nobody reads the log
    // here, and tens of thousands of entries would only grow the process.
    for (;;) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 200) != 0) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                break;
        }
        if (qEnvironmentVariableIsEmpty("PELICANDROP_BENCH_KEEP_LOG"))
            phone.clearRequests();
    }
    phone.stop();
    return 0;
}

int runBatch(const QStringList &arguments)
{
    if (arguments.size() != 8) {
        std::fprintf(stderr, "--run-batch download|upload|client-loop URL PHONE_FINGERPRINT KEY CERT FROM TO "
                             "LISTING\n");
        return 2;
    }
    // "client-loop": the same downloads through the client alone, one file
    // after the other straight to its name, without the service: the
    // reference the batch's own cost is judged by.
    const bool clientLoop = arguments.at(0) == QLatin1String("client-loop");
    const bool download = clientLoop || arguments.at(0) == QLatin1String("download");
    const std::optional<Ssl::TlsIdentity> identity =
        Bench::readPem(arguments.at(3), arguments.at(4));
    if (!identity) {
        std::fprintf(stderr, "cannot read the computer's key and certificate\n");
        return 1;
    }
    const QString from = arguments.at(5);
    const QString to = arguments.at(6);

    TransferClient::Options clientOptions;
    clientOptions.identity = [identity] { return identity; };
    clientOptions.networkLog = benchLog("network");
    clientOptions.securityLog = benchLog("security");
    auto client = std::make_shared<TransferClient>(arguments.at(1), arguments.at(2), clientOptions);
    DirectTransferService::Options serviceOptions;
    serviceOptions.transferLog = benchLog("transfer");
    serviceOptions.fileOpsLog = benchLog("fileOps");
    // Upload records beside the source folders, in the bench's own folder
    // rather than the user's.
    if (!download)
        serviceOptions.uploadRecordsFolder =
            QFileInfo(from).absolutePath() + QStringLiteral("/upload-parts");
    DirectTransferService service(serviceOptions);

    // Collected before the clock starts: what the file list of a pane holds.
    QList<TransferClient::FileEntry> entries;
    QList<QByteArray> localPaths;
    if (download) {
        for (const QString &path : filesOf(arguments.at(7))) {
            TransferClient::FileEntry entry;
            entry.name = QFileInfo(path).fileName();
            entry.path = from + u'/' + entry.name;
            entry.size = QFileInfo(path).size();
            entries.append(entry);
        }
    } else {
        for (const QString &path : filesOf(from))
            localPaths.append(QFile::encodeName(path));
    }
    const qsizetype fileCount = download ? entries.size() : localPaths.size();

    QElapsedTimer clock;
    std::vector<qint64> doneNs;
    doneNs.reserve(size_t(fileCount));
    std::vector<bool> done(size_t(fileCount), false);
    const auto itemChanged = [&](int index) {
        if (index < 0 || index >= service.batch().items().size() || size_t(index) >= done.size())
            return;
        if (service.batch().items().at(index).status == TransferItem::Status::completed &&
            !done[index]) {
            done[index] = true;
            doneNs.push_back(clock.nsecsElapsed());
        }
    };
    // The start makes the batch whose items these are.
    QObject::connect(&service, &DirectTransferService::batchChanged, &service, [&] {
        QObject::connect(&service.batch(), &TransferBatch::itemChanged, &service, itemChanged);
    });

    // The main thread's responsiveness: a 10 ms ticker and its longest gap.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 gapNs = sinceTick.nsecsElapsed();
        longestGapNs = qMax(longestGapNs, gapNs);
        sinceTick.restart();
        if (gapNs > 50 * 1000 * 1000 && !qEnvironmentVariableIsEmpty("PELICANDROP_BENCH_LOG"))
            std::fprintf(stderr, "main-thread gap of %.1f ms\n", double(gapNs) / 1e6);
    });

    // The same ticker on an idle thread of its own: what the machine's
    // scheduler alone does to a 10 ms sleeper, to judge the figure above by.
    std::atomic<bool> stopControl{false};
    std::atomic<qint64> controlGapNs{0};
    std::thread control([&stopControl, &controlGapNs] {
        QElapsedTimer since;
        since.start();
        while (!stopControl.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            controlGapNs = qMax(controlGapNs.load(), since.nsecsElapsed());
            since.restart();
        }
    });

    // An upload lists its selection first (isPreparing), then runs.
    QEventLoop loop;
    const auto quitWhenIdle = [&] {
        if (!service.isTransferring() && !service.isPreparing())
            loop.quit();
    };
    QObject::connect(&service, &DirectTransferService::isTransferringChanged, &loop,
                     quitWhenIdle);
    QObject::connect(&service, &DirectTransferService::isPreparingChanged, &loop, quitWhenIdle);
    ticker.start();
    sinceTick.start();
    clock.start();
    qsizetype loopCompleted = 0;
    if (clientLoop) {
        const QByteArray destination = QFile::encodeName(to);
        const auto fetchAll = [&]() -> QCoro::Task<> {
            for (const TransferClient::FileEntry &entry : std::as_const(entries)) {
                const TransferClient::Result<void> result = co_await client->downloadFile(
                    entry.path, destination, destination + '/' + QFile::encodeName(entry.name), 0,
                    true, {});
                if (!result.ok()) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(entry.name),
                                 qPrintable(result.error().description()));
                    break;
                }
                ++loopCompleted;
                doneNs.push_back(clock.nsecsElapsed());
            }
            loop.quit();
        };
        QCoro::Task<> task = fetchAll();
        if (!task.isReady())
            loop.exec();
    } else if (download)
        service.startDownload(entries, from, to, client);
    else
        service.startUpload(localPaths, to, client);
    if (!clientLoop && (service.isTransferring() || service.isPreparing()))
        loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    longestGapNs = qMax(longestGapNs, sinceTick.nsecsElapsed());
    ticker.stop();
    stopControl = true;
    control.join();

    const size_t tenth = qMax<size_t>(1, doneNs.size() / 10);
    const double firstTenth = doneNs.size() >= 20 ? rate(doneNs, 0, tenth) : 0;
    const double lastTenth =
        doneNs.size() >= 20 ? rate(doneNs, doneNs.size() - 1 - tenth, doneNs.size() - 1) : 0;
    for (const TransferItem &item : service.batch().items()) {
        if (item.status != TransferItem::Status::completed)
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(item.fileName),
                         qPrintable(TransferItem::statusText(item.status)),
                         qPrintable(item.error.value_or(QString())));
    }
    std::printf("seconds=%.6f files=%lld completed=%lld first_tenth_fps=%.1f "
                "last_tenth_fps=%.1f max_gap_ms=%.1f peak_rss_mib=%.1f first_done_s=%.3f "
                "after_last_s=%.3f control_gap_ms=%.1f\n",
                seconds, static_cast<long long>(fileCount),
                static_cast<long long>(clientLoop ? loopCompleted : service.batch().completedCount()),
                firstTenth, lastTenth,
                double(longestGapNs) / 1e6, peakRssMiB(),
                doneNs.empty() ? 0.0 : double(doneNs.front()) / 1e9,
                doneNs.empty() ? 0.0 : seconds - double(doneNs.back()) / 1e9,
                double(controlGapNs.load()) / 1e6);
    std::fflush(stdout);
    return (clientLoop ? loopCompleted : service.batch().completedCount()) == fileCount ? 0 : 1;
}

} // namespace BenchRoles
