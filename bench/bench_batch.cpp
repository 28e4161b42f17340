// pelicandrop-bench: transfers between our client and two servers on
// 127.0.0.1, nginx (a server we did not write) and the fake phone, side by
// side with curl, and the physical references of this machine.
//
//     pelicandrop-bench [--quick] [--runs N] [--large SIZE] [--memory SIZE,SIZE]
//                       [--small-count N] [--small-size SIZE]
//
// Every client runs as a process of its own and is timed the same way, from
// its start to its exit, with its CPU time (user + system) and peak memory
// from the kernel's account of that child: ours is pelicandrop-benchclient,
// which moves a batch through the transfer service as the app does; curl is
// curl, one file with `-o`, many with `-K` over one keep-alive connection.
// The phone and nginx run in children of their own. Each figure is printed
// as the median of the runs with the smallest and largest run beside it;
// the clients take turns at going first. Every transferred file is compared
// byte for byte with its source. The last line of the output holds the
// medians as key=value pairs.
//
// Physical references in the same table: a 1 MiB-read loopback TCP receiver
// writing into a file (sent with sendfile), and `openssl speed` of the
// cipher that TLS 1.3 negotiates here, on one core.
//
// --quick: small sizes and one run; checks that everything arrives intact
// and every figure is there, and asserts no speed.
//
// PELICANDROP_BENCH_LOG=1 prints the client's log lines and every main-thread
// gap over 50 ms to the standard error. The --probe-upload/--probe-download
// roles (benchprobe.h) vary the HTTP layer's buffer sizes and the Range
// chunking on one file.
//
// `pelicandrop-bench --link` runs the transfers over a home-Wi-Fi-like link
// between network namespaces of its own instead (benchwifi.h).

#include "benchnginx.h"
#include "benchphysical.h"
#include "benchprobe.h"
#include "benchrelay.h"
#include "benchreport.h"
#include "benchroles.h"
#include "benchsupport.h"
#include "benchwifi.h"
#include "wire/requestencoding.h"

#include "testcertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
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
// TLS 1.3 between OpenSSL peers with AES-NI settles on TLS_AES_256_GCM_SHA384.
const QString negotiatedCipher = QStringLiteral("aes-256-gcm");
// The largest TLS record: the block each decryption works on.
constexpr int recordSize = 16384;

struct Settings
{
    bool quick = false;
    int runs = 5;
    qint64 largeSize = 1024ll * 1024 * 1024;
    QList<qint64> memorySizes = {256ll * 1024 * 1024, 1024ll * 1024 * 1024};
    int smallCount = 10000;
    qint64 smallSize = 4096;
};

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

// A value for a curl config file: quoted, with its backslashes and quotes escaped.
QByteArray configValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    value.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + value + '"';
}

// One server as both clients reach it.
struct Server
{
    QString name;
    QString url;
    QString fingerprint;
    // How curl trusts it: nginx's certificate names 127.0.0.1 and is checked
    // with --cacert; the fake phone's names no address (our client pins its
    // fingerprint), so curl is told -k.
    QStringList curlTrust;
};

class Benchmark
{
public:
    Benchmark(Settings settings, QString program)
        : m_settings(std::move(settings))
        , m_program(std::move(program))
        , m_client(QFileInfo(m_program).path() + QStringLiteral("/pelicandrop-benchclient"))
    {
    }

    int run();

private:
    QString path(const QString &relative) const { return m_work.filePath(relative); }
    QString storage(const QString &relative) const
    {
        return path(QStringLiteral("phone/") + relative);
    }
    // curl's options for `server`, one file or a whole config file's worth.
    QStringList curl(const Server &server) const;
    // The same options as lines of a config file.
    QByteArray curlConfigOptions(const Server &server) const;
    QString downloadUrl(const Server &server, const QString &relative) const
    {
        return server.url + QStringLiteral("/api/v2/download") + phoneRoot + u'/' + relative;
    }

    bool prepare();
    // A folder "file-<size>" on the phone and "src-<size>" on the computer,
    // each holding data.bin.
    bool makeLargeFile(qint64 size);
    bool makeSmallFiles();

    Sample oursDownload(const Server &server, const QString &set, const QString &tag);
    Sample oursUpload(const QString &set, const QString &tag);
    Sample curlDownload(const Server &server, const QString &relative, qint64 size,
                        bool intoNull = false);
    Sample curlUpload(qint64 size, const QString &tag);
    Sample curlSmallDownload(const Server &server);
    // `withCheck`: each upload preceded by the check-files request our batch
    // asks for the same file (its name and its ".part") and by the file's
    // own prepare-upload, the same requests per file as ours.
    Sample curlSmallUpload(const QString &tag, bool withCheck = false);
    // The same files through our client alone, one after the other, without
    // the transfer service: what the batch's own work is judged by.
    Sample oursClientLoop(const Server &server);
    Sample loopbackIntoFile(qint64 size);
    // Our client in a child; checks every file of `source` against `target`.
    Sample oursBatch(const QStringList &arguments, const QString &source, const QString &target);
    // curl's admission of the files of `source`: the session id, and each
    // file's name and token, the file id being its place in the list plus one.
    bool admit(const QString &source, QString *sessionId,
               QList<std::pair<QString, QString>> *tokens);

    void fail(const QString &what);

    Settings m_settings;
    QString m_program;
    QString m_client;
    QTemporaryDir m_work;
    QString m_key;
    QString m_cert;
    Server m_phoneServer;
    Server m_nginxServer;
    Bench::Server m_phone;
    NginxServer m_nginx;
    QStringList m_failures;
};

void Benchmark::fail(const QString &what)
{
    m_failures.append(what);
    std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
}

QStringList Benchmark::curl(const Server &server) const
{
    QStringList argv = {QStringLiteral("curl"),
                        QStringLiteral("-sS"),
                        QStringLiteral("--fail"),
                        QStringLiteral("--cert"),
                        m_cert,
                        QStringLiteral("--key"),
                        m_key};
    return argv + server.curlTrust;
}

QByteArray Benchmark::curlConfigOptions(const Server &server) const
{
    QByteArray lines =
        "fail\ncert = " + configValue(m_cert) + "\nkey = " + configValue(m_key) + '\n';
    if (server.curlTrust.value(0) == QLatin1String("--cacert"))
        lines += "cacert = " + configValue(server.curlTrust.value(1)) + '\n';
    else
        lines += "insecure\n";
    return lines;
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
    m_phoneServer = {QStringLiteral("fake phone"),
                     QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(words.at(0)),
                     QString::fromLatin1(words.at(1)),
                     {QStringLiteral("-k")}};
    QString why;
    if (m_nginx.start(path(QStringLiteral("nginx")), path(QStringLiteral("phone")), phoneRoot,
                      m_cert, &why))
        m_nginxServer = {QStringLiteral("nginx"),
                         m_nginx.url(),
                         m_nginx.fingerprint(),
                         {QStringLiteral("--cacert"), m_nginx.certificate()}};
    else
        std::fprintf(stderr, "nginx left out: %s\n", qPrintable(why));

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
    QStringList argv = {m_client};
    argv.append(arguments);
    const Bench::ChildRun child = Bench::runChild(argv);
    const QMap<QByteArray, double> figures = keyValues(child.output);
    Sample sample;
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = figures.value("peak_rss_mib");
    sample.gapMs = figures.value("max_gap_ms");
    sample.controlGapMs = figures.value("control_gap_ms");
    sample.firstTenthFps = figures.value("first_tenth_fps");
    sample.lastTenthFps = figures.value("last_tenth_fps");
    bool identical = child.exitedCleanly && figures.value("seconds") > 0;
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names)
        identical = identical && Bench::sameContent(source + u'/' + name, target + u'/' + name);
    sample.ok = identical && !names.isEmpty();
    if (!sample.ok)
        fail(QStringLiteral("our %1 of %2").arg(arguments.at(0), source));
    QDir(target).removeRecursively();
    return sample;
}

Sample Benchmark::oursDownload(const Server &server, const QString &set, const QString &tag)
{
    const QString destination = path(QStringLiteral("computer/down-") + tag);
    QDir().mkpath(destination);
    return oursBatch({QStringLiteral("download"), server.url, server.fingerprint, m_key, m_cert,
                      phoneRoot + u'/' + set, destination, storage(set)},
                     storage(set), destination);
}

Sample Benchmark::oursClientLoop(const Server &server)
{
    const QString destination = path(QStringLiteral("computer/down-loop"));
    QDir().mkpath(destination);
    const QString set = QStringLiteral("small");
    return oursBatch({QStringLiteral("client-loop"), server.url, server.fingerprint, m_key, m_cert,
                      phoneRoot + u'/' + set, destination, storage(set)},
                     storage(set), destination);
}

Sample Benchmark::oursUpload(const QString &source, const QString &tag)
{
    const QString folder = QStringLiteral("up-") + tag;
    QDir().mkpath(storage(folder));
    return oursBatch({QStringLiteral("upload"), m_phoneServer.url, m_phoneServer.fingerprint, m_key,
                      m_cert, path(QStringLiteral("computer/") + source), phoneRoot + u'/' + folder,
                      QStringLiteral("-")},
                     path(QStringLiteral("computer/") + source), storage(folder));
}

Sample Benchmark::curlDownload(const Server &server, const QString &relative, qint64 size,
                               bool intoNull)
{
    const QString output =
        intoNull ? QStringLiteral("/dev/null") : path(QStringLiteral("computer/curl-down.bin"));
    const QString source = storage(relative);
    QStringList argv = curl(server);
    // Into /dev/null (the server's ceiling) its length is what is checked.
    if (intoNull)
        argv << QStringLiteral("-w") << QStringLiteral("%{size_download}");
    argv << QStringLiteral("-o") << output << downloadUrl(server, relative);
    const Bench::ChildRun child = Bench::runChild(argv);
    Sample sample;
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    sample.ok = child.exitedCleanly &&
                (intoNull ? child.output.trimmed().toLongLong() == size
                          : QFileInfo(output).size() == size && Bench::sameContent(source, output));
    if (!sample.ok)
        fail(QStringLiteral("curl download of %1 from %2").arg(relative, server.name));
    if (!intoNull)
        QFile::remove(output);
    return sample;
}

Sample Benchmark::curlSmallDownload(const Server &server)
{
    const QString target = path(QStringLiteral("computer/curl-small"));
    const QString source = storage(QStringLiteral("small"));
    QDir().mkpath(target);
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    QByteArray config = curlConfigOptions(server);
    for (const QString &name : names)
        config += "url = " + configValue(downloadUrl(server, QStringLiteral("small/") + name)) +
                  "\noutput = " + configValue(target + u'/' + name) + '\n';
    const QString configPath = path(QStringLiteral("curl-small-down.conf"));
    QFile file(configPath);
    Sample sample;
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        fail(QStringLiteral("curl's config file"));
        return sample;
    }
    file.close();
    const Bench::ChildRun child = Bench::runChild(
        {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-K"), configPath});
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    bool identical = child.exitedCleanly;
    for (const QString &name : names)
        identical = identical && Bench::sameContent(source + u'/' + name, target + u'/' + name);
    sample.ok = identical && !names.isEmpty();
    if (!sample.ok)
        fail(QStringLiteral("curl -K download of the small files from ") + server.name);
    QDir(target).removeRecursively();
    return sample;
}

bool Benchmark::admit(const QString &source, QString *sessionId,
                      QList<std::pair<QString, QString>> *tokens)
{
    // Admission first, as the app asks for it; the transfers alone are timed.
    QJsonObject files;
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    for (qsizetype i = 0; i < names.size(); ++i)
        files.insert(
            QString::number(i + 1),
            QJsonObject{{QStringLiteral("fileName"), names.at(i)},
                        {QStringLiteral("size"), QFileInfo(source + u'/' + names.at(i)).size()},
                        {QStringLiteral("fileType"), QStringLiteral("application/octet-stream")}});
    const QString body = path(QStringLiteral("prepare-upload.json"));
    QFile file(body);
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        return false;
    file.close();
    QStringList prepare = curl(m_phoneServer);
    prepare << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
            << QStringLiteral("--data-binary") << u'@' + body
            << m_phoneServer.url + QStringLiteral("/api/v2/prepare-upload");
    const QJsonObject admitted = QJsonDocument::fromJson(Bench::runChild(prepare).output).object();
    *sessionId = admitted.value(QStringLiteral("sessionId")).toString();
    const QJsonObject answers = admitted.value(QStringLiteral("files")).toObject();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString token = answers.value(QString::number(i + 1))
                                  .toObject()
                                  .value(QStringLiteral("token"))
                                  .toString();
        if (token.isEmpty())
            return false;
        tokens->append({names.at(i), token});
    }
    return !sessionId->isEmpty();
}

Sample Benchmark::curlUpload(qint64 size, const QString &tag)
{
    const QString label = Bench::sizeLabel(size);
    const QString sourceFolder = path(QStringLiteral("computer/src-") + label);
    const QString source = sourceFolder + QStringLiteral("/data.bin");
    const QString folder = QStringLiteral("curl-up-") + tag;
    QDir().mkpath(storage(folder));
    Sample sample;
    QString sessionId;
    QList<std::pair<QString, QString>> tokens;
    if (!admit(sourceFolder, &sessionId, &tokens)) {
        fail(QStringLiteral("curl prepare-upload"));
        return sample;
    }

    QStringList argv = curl(m_phoneServer);
    // -T streams the file from disk; "Expect:" stops curl from waiting for a
    // 100 Continue that the phone does not send.
    argv << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-T") << source
         << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("-H")
         << QStringLiteral("X-Session-Id: ") + sessionId << QStringLiteral("-H")
         << QStringLiteral("X-File-Id: 1") << QStringLiteral("-H")
         << QStringLiteral("X-Token: ") + tokens.value(0).second << QStringLiteral("-H")
         << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
         << QStringLiteral("X-Destination-Dir: ") + phoneRoot + u'/' + folder
         << QStringLiteral("-o") << QStringLiteral("/dev/null")
         << m_phoneServer.url + QStringLiteral("/api/v2/upload");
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

Sample Benchmark::curlSmallUpload(const QString &tag, bool withCheck)
{
    const QString source = path(QStringLiteral("computer/src-small"));
    const QString folder = QStringLiteral("curl-up-") + tag;
    QDir().mkpath(storage(folder));
    Sample sample;
    QString sessionId;
    QList<std::pair<QString, QString>> tokens;
    if (!admit(source, &sessionId, &tokens)) {
        fail(QStringLiteral("curl prepare-upload of the small files"));
        return sample;
    }
    // One block per file; `next` starts the next transfer on the same
    // connection, and every block names its own options again.
    QStringList names;
    QByteArray config;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        names.append(tokens[i].first);
        if (i > 0)
            config += "next\n";
        if (withCheck) {
            QJsonObject check;
            check.insert(QStringLiteral("basePath"), QString(phoneRoot + u'/' + folder));
            check.insert(QStringLiteral("relativePaths"),
                         QJsonArray::fromStringList(
                             {names[i], QString(names[i] + QStringLiteral(".part"))}));
            config += curlConfigOptions(m_phoneServer);
            config +=
                "url = " + configValue(m_phoneServer.url + QStringLiteral("/api/v2/check-files")) +
                "\ndata-binary = " +
                configValue(
                    QString::fromUtf8(QJsonDocument(check).toJson(QJsonDocument::Compact))) +
                "\nheader = \"Content-Type: application/json\"\noutput = \"/dev/null\"\n"
                "next\n";
            // The file's own admission, as ours asks for it before each
            // upload; the upload goes with the token admitted up front.
            config += curlConfigOptions(m_phoneServer);
            config +=
                "url = " +
                configValue(m_phoneServer.url + QStringLiteral("/api/v2/prepare-upload")) +
                "\ndata-binary = " +
                configValue(QString::fromUtf8(RequestEncoding::prepareUploadBody(
                    {{QString::number(i + 1), names[i], QFileInfo(source + u'/' + names[i]).size(),
                      QStringLiteral("application/octet-stream")}}))) +
                "\nheader = \"Content-Type: application/json\"\noutput = \"/dev/null\"\n"
                "next\n";
        }
        config += curlConfigOptions(m_phoneServer);
        config += "url = " + configValue(m_phoneServer.url + QStringLiteral("/api/v2/upload")) +
                  "\nrequest = \"POST\"\nupload-file = " + configValue(source + u'/' + names[i]) +
                  "\noutput = \"/dev/null\"\nheader = \"Expect:\"\n"
                  "header = \"Content-Type: application/octet-stream\"\n"
                  "header = " +
                  configValue(QStringLiteral("X-Session-Id: ") + sessionId) +
                  "\nheader = " + configValue(QStringLiteral("X-File-Id: %1").arg(i + 1)) +
                  "\nheader = " + configValue(QStringLiteral("X-Token: ") + tokens[i].second) +
                  "\nheader = " +
                  configValue(QStringLiteral("X-Destination-Dir: ") + phoneRoot + u'/' + folder) +
                  '\n';
    }
    const QString configPath = path(withCheck ? QStringLiteral("curl-small-check-up.conf")
                                              : QStringLiteral("curl-small-up.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        fail(QStringLiteral("curl's config file"));
        return sample;
    }
    file.close();
    const Bench::ChildRun child = Bench::runChild(
        {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-K"), configPath});
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    bool identical = child.exitedCleanly;
    for (const QString &name : names)
        identical =
            identical && Bench::sameContent(source + u'/' + name, storage(folder + u'/' + name));
    sample.ok = identical && !names.isEmpty();
    if (!sample.ok)
        fail(QStringLiteral("curl -K upload of the small files"));
    QDir(storage(folder)).removeRecursively();
    return sample;
}

Sample Benchmark::loopbackIntoFile(qint64 size)
{
    const QString source =
        storage(QStringLiteral("file-") + Bench::sizeLabel(size) + QStringLiteral("/data.bin"));
    const QString output = path(QStringLiteral("computer/loopback.bin"));
    Sample sample;
    Bench::Server sender;
    if (!sender.start({m_program, QStringLiteral("--tcp-send"), source})) {
        fail(QStringLiteral("loopback sender"));
        return sample;
    }
    const QByteArray port = sender.readLine(10000).value_or(QByteArray());
    const Bench::ChildRun child = Bench::runChild(
        {m_program, QStringLiteral("--tcp-receive"), QString::fromLatin1(port), output});
    sender.stop();
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    sample.ok = child.exitedCleanly && Bench::sameContent(source, output);
    if (!sample.ok)
        fail(QStringLiteral("loopback TCP into a file"));
    QFile::remove(output);
    return sample;
}

} // namespace

int Benchmark::run()
{
    if (!QFileInfo(m_client).isExecutable()) {
        std::fprintf(stderr, "%s is missing\n", qPrintable(m_client));
        return 1;
    }
    if (!prepare()) {
        std::fprintf(stderr, "cannot set up the phone, the files or the keys\n");
        return 1;
    }
    const bool withNginx = !m_nginxServer.url.isEmpty();
    const qint64 size = m_settings.largeSize;
    const QString label = Bench::sizeLabel(size);
    const QString set = QStringLiteral("file-") + label;

    Report report;
    report.largeLabel = label;
    report.largeMegabytes = double(size) / 1e6;
    report.runs = m_settings.runs;
    report.smallLabel = QString::number(m_settings.smallCount) + QStringLiteral(" x ") +
                        Bench::sizeLabel(m_settings.smallSize);
    report.smallCount = m_settings.smallCount;
    report.withNginx = withNginx;
    report.cipher = negotiatedCipher.toUpper();
    report.cipherBlock = recordSize;

    for (int run = 0; run < m_settings.runs; ++run) {
        const QString tag = QStringLiteral("large-") + QString::number(run);
        std::fprintf(stderr, "run %d of %d: %s each way, %d small files each way\n", run + 1,
                     m_settings.runs, qPrintable(label), m_settings.smallCount);
        // The clients take turns at going first, so that none always meets
        // the writeback of the one before it.
        QList<std::function<void()>> large = {
            [&] { report.oursPhone.samples.append(oursDownload(m_phoneServer, set, tag)); },
            [&] {
                report.curlPhone.samples.append(
                    curlDownload(m_phoneServer, set + QStringLiteral("/data.bin"), size));
            },
            [&] { report.loopback.samples.append(loopbackIntoFile(size)); },
            [&] { report.oursUp.samples.append(oursUpload(QStringLiteral("src-") + label, tag)); },
            [&] { report.curlUp.samples.append(curlUpload(size, tag)); },
        };
        QList<std::function<void()>> small = {
            [&] {
                report.smallOursPhone.samples.append(
                    oursDownload(m_phoneServer, QStringLiteral("small"), QStringLiteral("small")));
            },
            [&] { report.smallCurlPhone.samples.append(curlSmallDownload(m_phoneServer)); },
            [&] {
                report.smallOursUp.samples.append(
                    oursUpload(QStringLiteral("src-small"), QStringLiteral("small")));
            },
            [&] { report.smallCurlUp.samples.append(curlSmallUpload(QStringLiteral("small"))); },
            [&] {
                report.smallCurlCheckUp.samples.append(
                    curlSmallUpload(QStringLiteral("small"), true));
            },
            [&] {
                report.smallLoop.samples.append(
                    oursClientLoop(withNginx ? m_nginxServer : m_phoneServer));
            },
        };
        if (withNginx) {
            large.prepend([&] {
                report.curlNginx.samples.append(
                    curlDownload(m_nginxServer, set + QStringLiteral("/data.bin"), size));
            });
            large.prepend(
                [&] { report.oursNginx.samples.append(oursDownload(m_nginxServer, set, tag)); });
            large.prepend([&] {
                report.ceilingNginx.samples.append(
                    curlDownload(m_nginxServer, set + QStringLiteral("/data.bin"), size, true));
            });
            small.prepend(
                [&] { report.smallCurlNginx.samples.append(curlSmallDownload(m_nginxServer)); });
            small.prepend([&] {
                report.smallOursNginx.samples.append(
                    oursDownload(m_nginxServer, QStringLiteral("small"), QStringLiteral("small")));
            });
        }
        for (qsizetype i = 0; i < large.size(); ++i)
            large[(i + run) % large.size()]();
        for (qsizetype i = 0; i < small.size(); ++i)
            small[(i + run) % small.size()]();
        const std::optional<double> rate = BenchPhysical::cipherRate(negotiatedCipher, recordSize);
        report.cipherRates.append(rate.value_or(std::nan("")));
        if (!rate)
            fail(QStringLiteral("openssl speed of ") + negotiatedCipher);
    }

    // Peak memory per file size, each in a fresh process.
    const Server &memoryServer = withNginx ? m_nginxServer : m_phoneServer;
    for (const qint64 memorySize : std::as_const(m_settings.memorySizes)) {
        const QString sizeText = Bench::sizeLabel(memorySize);
        std::fprintf(stderr, "memory: %s each way\n", qPrintable(sizeText));
        const Sample down = oursDownload(memoryServer, QStringLiteral("file-") + sizeText,
                                         QStringLiteral("mem-") + sizeText);
        const Sample up =
            oursUpload(QStringLiteral("src-") + sizeText, QStringLiteral("mem-") + sizeText);
        report.memory.append({sizeText, down.rssMiB, up.rssMiB, qMax(down.gapMs, up.gapMs),
                              qMax(down.controlGapMs, up.controlGapMs)});
    }

    std::printf("\nOn this machine: %ld processors, load average %s (other work runs beside "
                "the bench).\n",
                sysconf(_SC_NPROCESSORS_ONLN),
                [] {
                    QFile load(QStringLiteral("/proc/loadavg"));
                    return load.open(QIODevice::ReadOnly)
                               ? load.readAll().split(' ').mid(0, 3).join(' ').toStdString()
                               : std::string("unknown");
                }()
                    .c_str());
    report.print();

    for (const QString &failure : std::as_const(m_failures))
        std::fprintf(stderr, "failed: %s\n", qPrintable(failure));
    const bool complete = report.allFiguresPresent();
    if (!complete)
        std::fprintf(stderr, "some figures are missing\n");
    return m_failures.isEmpty() && complete ? 0 : 1;
}

int main(int argc, char **argv)
{
    // The physical references start without Qt's application object: they
    // stand for the machine, not for a program.
    const QString role = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList roleArguments;
    for (int i = 2; i < argc; ++i)
        roleArguments.append(QString::fromLocal8Bit(argv[i]));
    if (role == QLatin1String("--tcp-send"))
        return BenchPhysical::tcpSend(roleArguments);
    if (role == QLatin1String("--tcp-receive"))
        return BenchPhysical::tcpReceive(roleArguments);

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
    if (arguments.value(0) == QLatin1String("--relay"))
        return BenchRelay::relay(arguments.mid(1));
    if (arguments.value(0) == QLatin1String("--link"))
        return BenchWifi::run(QCoreApplication::applicationFilePath(), arguments.mid(1));
    if (arguments.value(0) == QLatin1String("--link-inside"))
        return BenchWifi::runInside(QCoreApplication::applicationFilePath(), arguments.mid(1));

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
