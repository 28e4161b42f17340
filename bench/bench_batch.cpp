// pelicandrop-bench: transfer batches against the fake phone on 127.0.0.1,
// side by side with curl on the same server, plus nginx as a reference
// server for downloads.
//
//     pelicandrop-bench [--quick] [--runs N] [--large SIZE] [--memory SIZE,SIZE]
//                       [--small-count N] [--small-size SIZE]
//
// Every measured client runs in a child process, ours as well as curl, so
// CPU time (user + system) and peak resident memory come from the kernel's
// account of that child alone. The phone and nginx run in children of their
// own. Every transferred file is compared byte for byte with its source.
// The last line of the output holds every figure as key=value pairs.
//
// --quick: small sizes and one run; checks that everything arrives intact
// and every figure is there, and asserts no speed.
//
// PELICANDROP_BENCH_LOG=1 prints the client's log lines and every main-thread
// gap over 50 ms to the standard error. The --probe-upload/--probe-download
// roles (benchprobe.h) vary the HTTP layer's buffer sizes and the Range
// chunking on one file.

#include "benchprobe.h"
#include "benchreport.h"
#include "benchroles.h"
#include "benchsupport.h"

#include "testcertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

const QString phoneRoot = QStringLiteral("/storage/emulated/0");

struct Settings
{
    bool quick = false;
    int runs = 5;
    qint64 largeSize = 1024ll * 1024 * 1024;
    QList<qint64> memorySizes = {256ll * 1024 * 1024, 1024ll * 1024 * 1024};
    int smallCount = 10000;
    qint64 smallSize = 4096;
};

double median(QList<double> values)
{
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QMap<QByteArray, double> keyValues(const QByteArray &line)
{
    QMap<QByteArray, double> values;
    for (const QByteArray &pair : line.trimmed().split(' ')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0)
            values.insert(pair.left(equals), pair.mid(equals + 1).toDouble());
    }
    return values;
}

class Benchmark
{
public:
    Benchmark(Settings settings, QString program)
        : m_settings(std::move(settings))
        , m_program(std::move(program))
    {
    }

    int run();

private:
    QString path(const QString &relative) const { return m_work.filePath(relative); }
    QString storage(const QString &relative) const
    {
        return path(QStringLiteral("phone/") + relative);
    }
    QStringList curl() const;

    bool prepare();
    bool startNginx();
    // A folder "file-<size>" on the phone and "src-<size>" on the computer,
    // each holding data.bin.
    bool makeLargeFile(qint64 size);
    bool makeSmallFiles();

    Sample oursDownload(const QString &set, const QString &tag);
    Sample oursUpload(const QString &set, const QString &tag);
    Sample curlDownload(const QString &url, const QString &source, qint64 size);
    Sample curlUpload(qint64 size, const QString &tag);
    // The batch in a child; checks every file of `source` against `target`.
    Sample oursBatch(const QStringList &arguments, const QString &source, const QString &target);

    void fail(const QString &what);

    Settings m_settings;
    QString m_program;
    QTemporaryDir m_work;
    QString m_key;
    QString m_cert;
    QString m_phoneUrl;
    QString m_phoneFingerprint;
    QString m_nginxUrl;
    Bench::Server m_phone;
    Bench::Server m_nginx;
    QStringList m_failures;
};

void Benchmark::fail(const QString &what)
{
    m_failures.append(what);
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
}

QStringList Benchmark::curl() const
{
    return {QStringLiteral("curl"),   QStringLiteral("-sS"),
            QStringLiteral("--fail"), QStringLiteral("-k"),
            QStringLiteral("--cert"), m_cert,
            QStringLiteral("--key"),  m_key};
}

bool Benchmark::prepare()
{
    if (!m_work.isValid())
        return false;
    QDir work(m_work.path());
    if (!work.mkpath(QStringLiteral("phone")) || !work.mkpath(QStringLiteral("computer")))
        return false;
    // The computer's identity: a P-256 key and certificate, as curl reads them.
    m_key = path(QStringLiteral("computer-key.pem"));
    m_cert = path(QStringLiteral("computer-cert.pem"));
    const Ssl::TlsIdentity computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    if (!Bench::writePem(computer, m_key, m_cert))
        return false;

    if (!m_phone.start({m_program, QStringLiteral("--serve-phone"), path(QStringLiteral("phone")),
                        computer.fingerprint}))
        return false;
    const std::optional<QByteArray> hello = m_phone.readLine(20000);
    const QList<QByteArray> words = hello.value_or(QByteArray()).split(' ');
    if (words.size() != 2)
        return false;
    m_phoneUrl = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(words.at(0));
    m_phoneFingerprint = QString::fromLatin1(words.at(1));
    if (!startNginx())
        std::fprintf(stderr, "nginx did not start: its reference figures are left out\n");

    QList<qint64> sizes = m_settings.memorySizes;
    sizes.append(m_settings.largeSize);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    for (const qint64 size : sizes) {
        if (!makeLargeFile(size))
            return false;
    }
    return makeSmallFiles();
}

bool Benchmark::startNginx()
{
    const QString dir = path(QStringLiteral("nginx"));
    const quint16 port = Bench::freeLoopbackPort();
    if (!QDir().mkpath(dir + QStringLiteral("/temp")) || port == 0)
        return false;
    const Ssl::TlsIdentity server = TestCertificates::makeIdentity(QStringLiteral("nginx"));
    if (!Bench::writePem(server, dir + QStringLiteral("/key.pem"),
                         dir + QStringLiteral("/cert.pem")))
        return false;
    const QString config =
        QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                       "pid %1/nginx.pid;\nerror_log %1/error.log;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n access_log off;\n"
                       " client_body_temp_path %1/temp/body;\n proxy_temp_path %1/temp/proxy;\n"
                       " fastcgi_temp_path %1/temp/fastcgi;\n uwsgi_temp_path %1/temp/uwsgi;\n"
                       " scgi_temp_path %1/temp/scgi;\n"
                       " server {\n  listen 127.0.0.1:%2 ssl;\n"
                       "  ssl_certificate %1/cert.pem;\n  ssl_certificate_key %1/key.pem;\n"
                       "  ssl_verify_client optional_no_ca;\n  root %3;\n }\n}\n")
            .arg(dir, QString::number(port), path(QStringLiteral("phone")));
    QFile file(dir + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    if (!m_nginx.start({QStringLiteral("nginx"), QStringLiteral("-p"), dir + u'/',
                        QStringLiteral("-e"), dir + QStringLiteral("/error.log"),
                        QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf")}))
        return false;
    if (!Bench::waitForListener(port, 5000)) {
        m_nginx.stop();
        return false;
    }
    m_nginxUrl = QStringLiteral("https://127.0.0.1:") + QString::number(port);
    return true;
}

bool Benchmark::makeLargeFile(qint64 size)
{
    const QString label = Bench::sizeLabel(size);
    const QString phoneFile =
        storage(QStringLiteral("file-") + label + QStringLiteral("/data.bin"));
    const QString source =
        path(QStringLiteral("computer/src-") + label + QStringLiteral("/data.bin"));
    if (!QDir().mkpath(QFileInfo(phoneFile).path()) || !QDir().mkpath(QFileInfo(source).path()) ||
        !Bench::writeTestFile(phoneFile, size, quint64(size)))
        return false;
    return ::link(QFile::encodeName(phoneFile).constData(),
                  QFile::encodeName(source).constData()) == 0 ||
           QFile::copy(phoneFile, source);
}

bool Benchmark::makeSmallFiles()
{
    if (!QDir().mkpath(storage(QStringLiteral("small"))) ||
        !QDir().mkpath(path(QStringLiteral("computer/src-small"))))
        return false;
    for (int i = 0; i < m_settings.smallCount; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        const QString phoneFile = storage(QStringLiteral("small/") + name);
        if (!Bench::writeTestFile(phoneFile, m_settings.smallSize, quint64(i) + 1) ||
            !QFile::copy(phoneFile, path(QStringLiteral("computer/src-small/") + name)))
            return false;
    }
    return true;
}

Sample Benchmark::oursBatch(const QStringList &arguments, const QString &source,
                            const QString &target)
{
    QStringList argv = {m_program, QStringLiteral("--run-batch")};
    argv.append(arguments);
    const Bench::ChildRun child = Bench::runChild(argv);
    const QMap<QByteArray, double> figures = keyValues(child.output);
    Sample sample;
    sample.seconds = figures.value("seconds");
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = figures.value("peak_rss_mib");
    sample.gapMs = figures.value("max_gap_ms");
    sample.controlGapMs = figures.value("control_gap_ms");
    sample.firstTenthFps = figures.value("first_tenth_fps");
    sample.lastTenthFps = figures.value("last_tenth_fps");
    bool identical = child.exitedCleanly && sample.seconds > 0;
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names)
        identical = identical && Bench::sameContent(source + u'/' + name, target + u'/' + name);
    sample.ok = identical && !names.isEmpty();
    if (!sample.ok)
        fail(QStringLiteral("our %1 of %2").arg(arguments.at(0), source));
    QDir(target).removeRecursively();
    return sample;
}

Sample Benchmark::oursDownload(const QString &set, const QString &tag)
{
    const QString destination = path(QStringLiteral("computer/down-") + tag);
    QDir().mkpath(destination);
    return oursBatch({QStringLiteral("download"), m_phoneUrl, m_phoneFingerprint, m_key, m_cert,
                      phoneRoot + u'/' + set, destination, storage(set)},
                     storage(set), destination);
}

Sample Benchmark::oursUpload(const QString &source, const QString &tag)
{
    const QString folder = QStringLiteral("up-") + tag;
    QDir().mkpath(storage(folder));
    return oursBatch({QStringLiteral("upload"), m_phoneUrl, m_phoneFingerprint, m_key, m_cert,
                      path(QStringLiteral("computer/") + source), phoneRoot + u'/' + folder,
                      QStringLiteral("-")},
                     path(QStringLiteral("computer/") + source), storage(folder));
}

Sample Benchmark::curlDownload(const QString &url, const QString &source, qint64 size)
{
    const QString output = path(QStringLiteral("computer/curl-down.bin"));
    QStringList argv = curl();
    argv << QStringLiteral("-o") << output << url;
    const Bench::ChildRun child = Bench::runChild(argv);
    Sample sample;
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    sample.ok = child.exitedCleanly && QFileInfo(output).size() == size &&
                Bench::sameContent(source, output);
    if (!sample.ok)
        fail(QStringLiteral("curl download of ") + url);
    QFile::remove(output);
    return sample;
}

Sample Benchmark::curlUpload(qint64 size, const QString &tag)
{
    const QString label = Bench::sizeLabel(size);
    const QString source =
        path(QStringLiteral("computer/src-") + label + QStringLiteral("/data.bin"));
    const QString folder = QStringLiteral("curl-up-") + tag;
    QDir().mkpath(storage(folder));
    Sample sample;

    // Admission first, as the app asks for it, then the body alone is timed.
    const QJsonObject files{
        {QStringLiteral("1"),
         QJsonObject{{QStringLiteral("fileName"), QStringLiteral("data.bin")},
                     {QStringLiteral("size"), size},
                     {QStringLiteral("fileType"), QStringLiteral("application/octet-stream")}}}};
    QStringList prepare = curl();
    prepare << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
            << QStringLiteral("--data-binary")
            << QString::fromUtf8(
                   QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson())
            << m_phoneUrl + QStringLiteral("/api/v2/prepare-upload");
    const QJsonObject admitted = QJsonDocument::fromJson(Bench::runChild(prepare).output).object();
    const QString sessionId = admitted.value(QStringLiteral("sessionId")).toString();
    const QString token = admitted.value(QStringLiteral("files"))
                              .toObject()
                              .value(QStringLiteral("1"))
                              .toObject()
                              .value(QStringLiteral("token"))
                              .toString();
    if (sessionId.isEmpty() || token.isEmpty()) {
        fail(QStringLiteral("curl prepare-upload"));
        return sample;
    }

    QStringList argv = curl();
    // -T streams the file from disk; "Expect:" stops curl from waiting for a
    // 100 Continue that the phone does not send.
    argv << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-T") << source
         << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("-H")
         << QStringLiteral("X-Session-Id: ") + sessionId << QStringLiteral("-H")
         << QStringLiteral("X-File-Id: 1") << QStringLiteral("-H")
         << QStringLiteral("X-Token: ") + token << QStringLiteral("-H")
         << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
         << QStringLiteral("X-Destination-Dir: ") + phoneRoot + u'/' + folder
         << QStringLiteral("-o") << QStringLiteral("/dev/null")
         << m_phoneUrl + QStringLiteral("/api/v2/upload");
    const Bench::ChildRun child = Bench::runChild(argv);
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    const QString target = storage(folder + QStringLiteral("/data.bin"));
    sample.ok = child.exitedCleanly && Bench::sameContent(source, target);
    if (!sample.ok)
        fail(QStringLiteral("curl upload"));
    QDir(storage(folder)).removeRecursively();
    return sample;
}

} // namespace

int Benchmark::run()
{
    if (!prepare()) {
        std::fprintf(stderr, "cannot set up the phone, the files or the keys\n");
        return 1;
    }
    const qint64 size = m_settings.largeSize;
    const QString label = Bench::sizeLabel(size);
    const QString set = QStringLiteral("file-") + label;
    const double megabytes = double(size) / 1e6;
    const auto mbps = [megabytes](const Sample &sample) {
        return sample.ok && sample.seconds > 0 ? megabytes / sample.seconds : std::nan("");
    };

    struct Series
    {
        QList<double> mbps;
        QList<double> cpu;
        double gapMs = 0;
        double rssMiB = 0;
        double controlGapMs = 0;
        void add(double rate, const Sample &sample)
        {
            controlGapMs = qMax(controlGapMs, sample.controlGapMs);
            mbps.append(rate);
            cpu.append(sample.cpu);
            gapMs = qMax(gapMs, sample.gapMs);
            rssMiB = qMax(rssMiB, sample.rssMiB);
        }
    };
    Series oursDown, curlDown, nginxDown, oursUp, curlUp;
    // The clients take turns at going first, so that neither always meets
    // the writeback of the run before it.
    for (int run = 0; run < m_settings.runs; ++run) {
        const QString tag = QStringLiteral("large-") + QString::number(run);
        std::fprintf(stderr, "run %d of %d: %s each way\n", run + 1, m_settings.runs,
                     qPrintable(label));
        const QString phoneFile = storage(set + QStringLiteral("/data.bin"));
        const std::function<void()> down[] = {
            [&] {
                const Sample sample = oursDownload(set, tag);
                oursDown.add(mbps(sample), sample);
            },
            [&] {
                const Sample sample =
                    curlDownload(m_phoneUrl + QStringLiteral("/api/v2/download") + phoneRoot +
                                     u'/' + set + QStringLiteral("/data.bin"),
                                 phoneFile, size);
                curlDown.add(mbps(sample), sample);
            },
            [&] {
                if (m_nginxUrl.isEmpty())
                    return;
                const Sample sample = curlDownload(
                    m_nginxUrl + u'/' + set + QStringLiteral("/data.bin"), phoneFile, size);
                nginxDown.add(mbps(sample), sample);
            }};
        const std::function<void()> up[] = {[&] {
                                                const Sample sample =
                                                    oursUpload(QStringLiteral("src-") + label, tag);
                                                oursUp.add(mbps(sample), sample);
                                            },
                                            [&] {
                                                const Sample sample = curlUpload(size, tag);
                                                curlUp.add(mbps(sample), sample);
                                            }};
        for (int i = 0; i < 3; ++i)
            down[(i + run) % 3]();
        for (int i = 0; i < 2; ++i)
            up[(i + run) % 2]();
    }

    // Peak memory per file size, each in a fresh process.
    struct Memory
    {
        QString label;
        double down = 0;
        double up = 0;
        double downGapMs = 0;
        double upGapMs = 0;
        double controlGapMs = 0;
    };
    QList<Memory> memory;
    for (const qint64 memorySize : std::as_const(m_settings.memorySizes)) {
        const QString sizeText = Bench::sizeLabel(memorySize);
        std::fprintf(stderr, "memory: %s each way\n", qPrintable(sizeText));
        const Sample down =
            oursDownload(QStringLiteral("file-") + sizeText, QStringLiteral("mem-") + sizeText);
        const Sample up =
            oursUpload(QStringLiteral("src-") + sizeText, QStringLiteral("mem-") + sizeText);
        memory.append({sizeText, down.rssMiB, up.rssMiB, down.gapMs, up.gapMs,
                       qMax(down.controlGapMs, up.controlGapMs)});
    }

    std::fprintf(stderr, "small files: %d of %s each way\n", m_settings.smallCount,
                 qPrintable(Bench::sizeLabel(m_settings.smallSize)));
    const Sample smallDown = oursDownload(QStringLiteral("small"), QStringLiteral("small"));
    const Sample smallUp = oursUpload(QStringLiteral("src-small"), QStringLiteral("small"));

    Report report;
    report.largeLabel = label;
    report.runs = m_settings.runs;
    report.smallLabel = QString::number(m_settings.smallCount) + QStringLiteral(" x ") +
                        Bench::sizeLabel(m_settings.smallSize);
    report.smallCount = m_settings.smallCount;
    const auto line = [](const Series &series) {
        return ReportLine{median(series.mbps), median(series.cpu), series.gapMs, series.rssMiB,
                          series.controlGapMs};
    };
    report.oursDown = line(oursDown);
    report.curlDown = line(curlDown);
    report.nginxDown = line(nginxDown);
    report.oursUp = line(oursUp);
    report.curlUp = line(curlUp);
    for (const Memory &entry : std::as_const(memory))
        report.memory.append({entry.label, entry.down, entry.up,
                              qMax(entry.downGapMs, entry.upGapMs), entry.controlGapMs});
    report.smallDown = smallDown;
    report.smallUp = smallUp;
    report.print();

    for (const QString &failure : std::as_const(m_failures))
        std::fprintf(stderr, "failed: %s\n", qPrintable(failure));
    const bool complete = report.allFiguresPresent(!m_nginxUrl.isEmpty());
    if (!complete)
        std::fprintf(stderr, "some figures are missing\n");
    return m_failures.isEmpty() && complete ? 0 : 1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--serve-phone"))
        return BenchRoles::servePhone(arguments.mid(1));
    if (arguments.value(0) == QLatin1String("--probe-download"))
        return BenchProbe::download(arguments.mid(1));
    if (arguments.value(0) == QLatin1String("--probe-upload"))
        return BenchProbe::upload(arguments.mid(1));
    if (arguments.value(0) == QLatin1String("--run-batch"))
        return BenchRoles::runBatch(arguments.mid(1));

    Settings settings;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString option = arguments.at(i);
        const QString value = arguments.value(i + 1);
        bool ok = true;
        if (option == QLatin1String("--quick")) {
            settings.quick = true;
            settings.runs = 1;
            settings.largeSize = 8 * 1024 * 1024;
            settings.memorySizes = {2 * 1024 * 1024, 8 * 1024 * 1024};
            settings.smallCount = 200;
            continue;
        }
        ++i;
        if (option == QLatin1String("--runs")) {
            settings.runs = value.toInt(&ok);
            ok = ok && settings.runs > 0;
        } else if (option == QLatin1String("--large")) {
            const std::optional<qint64> size = Bench::parseSize(value);
            ok = size.has_value();
            settings.largeSize = size.value_or(0);
        } else if (option == QLatin1String("--memory")) {
            settings.memorySizes.clear();
            for (const QString &part : value.split(u',')) {
                const std::optional<qint64> size = Bench::parseSize(part);
                ok = ok && size.has_value();
                settings.memorySizes.append(size.value_or(0));
            }
            ok = ok && settings.memorySizes.size() == 2;
        } else if (option == QLatin1String("--small-count")) {
            settings.smallCount = value.toInt(&ok);
            ok = ok && settings.smallCount >= 20 && settings.smallCount <= 99999;
        } else if (option == QLatin1String("--small-size")) {
            const std::optional<qint64> size = Bench::parseSize(value);
            ok = size.has_value();
            settings.smallSize = size.value_or(0);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: pelicandrop-bench [--quick] [--runs N] [--large SIZE] "
                                 "[--memory SIZE,SIZE] [--small-count N] [--small-size SIZE]\n");
            return 2;
        }
    }
    return Benchmark(settings, QCoreApplication::applicationFilePath()).run();
}
