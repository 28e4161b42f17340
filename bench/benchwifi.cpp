/*
 * Times our client and curl moving the same files over a simulated home network, checks what
 * arrived and prints a report. run() replaces the process with the same program inside a new
 * network namespace, and runInside() reads the options there and hands them to LinkBenchmark. Its
 * prepare() must succeed first, because it makes the files, keys, link, servers and relays that
 * the measuring methods use. Each of those methods runs one client as a child, verifies its
 * result, clears away what it transferred and returns a Sample, with failures gathered in
 * m_failures. The exit status is 0 when no row failed and the report has its figures, or when the
 * link cannot be made here.
 */
#include "benchwifi.h"

#include "benchlink.h"
#include "benchnginx.h"
#include "benchreport.h"
#include "benchsupport.h"
#include "benchwifireport.h"
#include "wire/requestencoding.h"

#include "platform/http/httpsession.h"
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace BenchWifi {

namespace {

// The storage root as clients name it. The same tree lies under "phone/" in the work folder, so
// phoneRoot + "/small/p00000.jpg" in a request is storage("small/p00000.jpg") on disk.
const QString phoneRoot = QStringLiteral("/storage/emulated/0");
// A home Wi-Fi's usable rate, and half its round trip.
constexpr int linkMegabits = 300;
// Handed to each relay as its delay; run() reports twice this, 4 ms, as the round trip.
constexpr double holdMs = 2.0;
// The bytes each Range request of our download asks for.
constexpr qint64 pieceSize = 4 * 1024 * 1024;
// The upload over the link while it loses packets.
constexpr qint64 lossySize = 50 * 1024 * 1024;
// In percent: 1.0 stands for one packet in a hundred.
constexpr double lossPercent = 1.0;

// The defaults of a full run: 1 GiB in one file and 1000 files of 256 KiB (about 262 MB), each
// moved three times by every client concerned.
struct Settings
{
    int runs = 3;
    qint64 largeSize = 1024ll * 1024 * 1024;
    int smallCount = 1000;
    qint64 smallSize = 256 * 1024;
};

// A value for a curl config file: quoted, with its backslashes and quotes escaped.
QByteArray configValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    // Backslashes go first; done second, the replacement would also double those just added before
    // the quotes. The text a"b\c becomes a\"b\\c.
    value.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + value + '"';
}

// One server as the clients reach it.
struct Endpoint
{
    QString url;     // what our client dials
    QString curlUrl; // what curl names (nginx's certificate names 127.0.0.1)
    QString fingerprint;
    // curl's long options without their dashes, and their values (empty:
    // a flag): how it trusts the server and where it connects.
    QList<std::pair<QString, QString>> curlOptions;
    // False runs the client in the servers' own namespace, past the link and the relay.
    bool viaLink = true;
};

// Sets up the files, the keys, the link, both servers and a relay in front
// of each, then runs every row once per run, the rows taking turns at going
// first. Each client is a process of its own in the client's namespace,
// timed from its start to its exit; every file it moves is compared with its
// source (curl's /dev/null rows by their length).
class LinkBenchmark
{
public:
    // The client is looked for beside the benchmark program. m_client is built from the m_program
    // member, not from the moved-from parameter, which works because m_program is declared before
    // it.
    LinkBenchmark(Settings settings, QString program)
        : m_settings(settings)
        , m_program(std::move(program))
        , m_client(QFileInfo(m_program).path() + QStringLiteral("/pelicandrop-benchclient"))
    {
    }

    int run();

private:
    // Everything the benchmark writes lies below this temporary folder, which goes away with the
    // object.
    QString path(const QString &relative) const { return m_work.filePath(relative); }
    QString storage(const QString &relative) const
    {
        return path(QStringLiteral("phone/") + relative);
    }
    // On failure `why` holds a text for the user, and run() also searches it to tell a link that
    // cannot be made here from a real failure.
    bool prepare(QString *why);
    bool startRelay(Bench::Server &relay, quint16 target, quint16 *port);

    Bench::ChildRun timed(const QStringList &argv, bool viaLink);
    Sample sampleOf(const Bench::ChildRun &child, bool ok, const QString &what);
    QStringList curl(const Endpoint &endpoint) const;
    QByteArray curlConfig(const Endpoint &endpoint) const;
    QString downloadUrl(const QString &base, const QString &relative) const
    {
        return base + QStringLiteral("/api/v2/download") + phoneRoot + u'/' + relative;
    }
    bool sameFolders(const QString &source, const QString &target) const;
    bool writeFile(const QString &file, const QByteArray &content);
    bool admit(const QString &source, QString *sessionId, QStringList *tokens);

    Sample oursDownload(const QString &set);
    // The same HTTP layer as our client, without the batch: one request
    // (`chunk` 0) or Range pieces of `chunk` bytes.
    Sample oursHttpLayer(qint64 chunk);
    Sample oursUpload(const QString &set);
    // Our upload of the lossy set while the link loses packets.
    Sample oursLossyUpload(LinkReport &report);
    Sample curlDownload(const Endpoint &endpoint, bool intoNull);
    // curl making our download's requests: Range pieces, one after the
    // other on one connection, into /dev/null (their lengths are checked).
    Sample curlPieces();
    Sample curlUpload();
    Sample curlSmallDownload();
    Sample curlSmallUpload();

    // Members are initialized in this order and destroyed in reverse: the constructor needs
    // m_program before m_client, and the Bench::Server members, declared after m_work, stop their
    // children before the folder they use is deleted.
    Settings m_settings;
    QString m_program;
    QString m_client;
    QTemporaryDir m_work;
    // The PEM files of the computer's identity, which our client and curl both present.
    QString m_key;
    QString m_cert;
    // Folder name of the large file below the phone's storage, such as "file-1GiB".
    QString m_largeSet;
    HomeLink m_link;
    Bench::Server m_phone;
    NginxServer m_nginx;
    Bench::Server m_phoneRelay;
    Bench::Server m_nginxRelay;
    Endpoint m_nginxLink;
    Endpoint m_nginxLoopback;
    Endpoint m_phoneLink;
    // The phone without relay or link, used only for the untimed admission.
    QString m_phoneLoopbackUrl;
    // One entry per failed sample; a single one makes the exit status 1.
    QStringList m_failures;
};

// The relay listens on the link's server address, forwards to `target` and prints the port it got
// as its first line. If no line comes within 10 seconds, the empty text fails to parse as a number
// and the start counts as failed.
bool LinkBenchmark::startRelay(Bench::Server &relay, quint16 target, quint16 *port)
{
    if (!relay.start({m_program, QStringLiteral("--relay"), QLatin1String(HomeLink::serverAddress),
                      QString::number(target), QString::number(holdMs)}))
        return false;
    bool ok = false;
    *port = QString::fromLatin1(relay.readLine(10000).value_or(QByteArray())).toUShort(&ok);
    return ok;
}

// The order matters: the servers need the files and the computer's certificate, and the relays
// need both the link's address and the ports the servers chose. `why` is set ahead of each stage,
// so a plain `return false` already leaves a fitting text.
bool LinkBenchmark::prepare(QString *why)
{
    *why = QStringLiteral("cannot set up the files, the keys or the servers");
    if (!m_work.isValid() || !QDir(m_work.path()).mkpath(QStringLiteral("phone/small")) ||
        !QDir(m_work.path()).mkpath(QStringLiteral("computer/src-small")))
        return false;
    m_key = path(QStringLiteral("computer-key.pem"));
    m_cert = path(QStringLiteral("computer-cert.pem"));
    const Ssl::TlsIdentity computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    if (!Bench::writePem(computer, m_key, m_cert))
        return false;

    // curlUpload() and run() build the "src-" folder name from the same label, so the names here
    // and there must change together.
    const QString label = Bench::sizeLabel(m_settings.largeSize);
    m_largeSet = QStringLiteral("file-") + label;
    const QString phoneFile = storage(m_largeSet + QStringLiteral("/data.bin"));
    const QString source =
        path(QStringLiteral("computer/src-") + label + QStringLiteral("/data.bin"));
    // The computer's copy of the large file is a hard link, which saves writing and storing it
    // twice. It works because both paths lie in one temporary folder, and it requires that no row
    // ever writes to either name.
    if (!QDir().mkpath(QFileInfo(phoneFile).path()) || !QDir().mkpath(QFileInfo(source).path()) ||
        !Bench::writeTestFile(phoneFile, m_settings.largeSize, quint64(m_settings.largeSize)) ||
        ::link(QFile::encodeName(phoneFile).constData(), QFile::encodeName(source).constData()) !=
            0)
        return false;
    // The lossy upload gets a smaller file of its own, so its length does not follow the --large
    // option.
    const QString lossySource = path(QStringLiteral("computer/src-lossy/data.bin"));
    if (!QDir().mkpath(QFileInfo(lossySource).path()) ||
        !Bench::writeTestFile(lossySource, lossySize, quint64(lossySize)))
        return false;
    // Padding to five digits (p00007.jpg) makes the order by name equal the order by number, which
    // holds up to the 99999 files runInside() allows. The seed differs per file, so two files
    // swapped in transfer would be noticed.
    for (int i = 0; i < m_settings.smallCount; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        if (!Bench::writeTestFile(storage(QStringLiteral("small/") + name), m_settings.smallSize,
                                  quint64(i) + 7) ||
            !QFile::copy(storage(QStringLiteral("small/") + name),
                         path(QStringLiteral("computer/src-small/") + name)))
            return false;
    }

    // From here `why` is the link's to fill in.
    if (!m_link.setUp(linkMegabits, why))
        return false;
    *why = QStringLiteral("cannot start the servers or the relays");
    // The phone is told the fingerprint of the one client it serves; our client and curl both use
    // that identity.
    if (!m_phone.start({m_program, QStringLiteral("--serve-phone"), path(QStringLiteral("phone")),
                        computer.fingerprint}))
        return false;
    const QList<QByteArray> hello = m_phone.readLine(20000).value_or(QByteArray()).split(' ');
    QString nginxWhy;
    // A timeout leaves an empty line, which splits into one part instead of two and ends up here
    // as well.
    if (hello.size() != 2 ||
        !m_nginx.start(path(QStringLiteral("nginx")), path(QStringLiteral("phone")), phoneRoot,
                       m_cert, &nginxWhy)) {
        *why += u' ' + nginxWhy;
        return false;
    }
    const quint16 phonePort = hello.at(0).toUShort();
    const quint16 nginxPort = quint16(m_nginx.url().section(u':', -1).toUShort());
    quint16 phoneRelay = 0;
    quint16 nginxRelay = 0;
    if (!startRelay(m_phoneRelay, phonePort, &phoneRelay) ||
        !startRelay(m_nginxRelay, nginxPort, &nginxRelay))
        return false;
    const QString linkBase =
        QStringLiteral("https://") + QLatin1String(HomeLink::serverAddress) + u':';
    m_phoneLoopbackUrl = QStringLiteral("https://127.0.0.1:") + QString::number(phonePort);
    // curl is told to skip the certificate check for the phone, while our client is given the
    // fingerprint to expect.
    m_phoneLink = {linkBase + QString::number(phoneRelay),
                   linkBase + QString::number(phoneRelay),
                   QString::fromLatin1(hello.at(1)),
                   {{QStringLiteral("insecure"), QString()}}};
    // The closing false is viaLink: this endpoint measures the loopback ceiling in the servers'
    // namespace.
    m_nginxLoopback = {m_nginx.url(),
                       m_nginx.url(),
                       m_nginx.fingerprint(),
                       {{QStringLiteral("cacert"), m_nginx.certificate()}},
                       false};
    m_nginxLink = m_nginxLoopback;
    m_nginxLink.url = linkBase + QString::number(nginxRelay);
    m_nginxLink.viaLink = true;
    // curl checks nginx's certificate against the name it was made for and
    // connects through the relay all the same.
    m_nginxLink.curlOptions.append(
        {QStringLiteral("connect-to"), QStringLiteral("127.0.0.1:%1:%2:%3")
                                           .arg(nginxPort)
                                           .arg(QLatin1String(HomeLink::serverAddress))
                                           .arg(nginxRelay)});
    return true;
}

// Only the start goes through the client's namespace. The figures are those of the process started
// here, and for the loopback rows that is the client directly.
Bench::ChildRun LinkBenchmark::timed(const QStringList &argv, bool viaLink)
{
    return Bench::runChild(viaLink ? m_link.inClient(argv) : argv);
}

// A sample counts only if the content check passed and the child exited with 0. Its figures are
// kept either way, and a default ChildRun stands for a step that failed before there was anything
// to time.
Sample LinkBenchmark::sampleOf(const Bench::ChildRun &child, bool ok, const QString &what)
{
    Sample sample;
    sample.seconds = child.wallSeconds;
    sample.cpu = child.cpuSeconds;
    sample.rssMiB = child.maxRssMiB;
    sample.ok = ok && child.exitedCleanly;
    if (!sample.ok) {
        m_failures.append(what);
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
    }
    return sample;
}

// The options common to curl's command lines. --fail turns an HTTP error status into a nonzero
// exit, so that sampleOf() sees it; -sS hides the progress meter but keeps error messages.
QStringList LinkBenchmark::curl(const Endpoint &endpoint) const
{
    QStringList argv = {QStringLiteral("curl"),
                        QStringLiteral("-sS"),
                        QStringLiteral("--fail"),
                        QStringLiteral("--cert"),
                        m_cert,
                        QStringLiteral("--key"),
                        m_key};
    for (const auto &[name, value] : endpoint.curlOptions) {
        argv.append(QStringLiteral("--") + name);
        if (!value.isEmpty())
            argv.append(value);
    }
    return argv;
}

// The config-file form of curl(), with the same fail, identity and trust options. A valued option
// becomes a line such as cacert = "/path/file" and a flag just its name, such as insecure. Each
// call ends with a line break, so the caller can go on adding lines.
QByteArray LinkBenchmark::curlConfig(const Endpoint &endpoint) const
{
    QByteArray lines =
        "fail\ncert = " + configValue(m_cert) + "\nkey = " + configValue(m_key) + '\n';
    for (const auto &[name, value] : endpoint.curlOptions)
        lines +=
            name.toUtf8() + (value.isEmpty() ? QByteArray() : " = " + configValue(value)) + '\n';
    return lines;
}

// Goes by the files in `source`: a missing or different one in `target` fails, an extra one there
// is not noticed. An empty source fails too, so a wrong path cannot pass as a match. After the
// first difference no further file is read.
bool LinkBenchmark::sameFolders(const QString &source, const QString &target) const
{
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    bool same = !names.isEmpty();
    for (const QString &name : names)
        same = same && Bench::sameContent(source + u'/' + name, target + u'/' + name);
    return same;
}

bool LinkBenchmark::writeFile(const QString &file, const QByteArray &content)
{
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(content) == content.size();
}

// Asks the phone for a session and a token per file. File ids count from 1 in name order, so
// tokens[i] belongs to the i-th name and to id i + 1; curlSmallUpload() relies on this by listing
// the folder the same way. Tokens are appended, so the list must come in empty.
bool LinkBenchmark::admit(const QString &source, QString *sessionId, QStringList *tokens)
{
    // Admission first, as the app asks for it, on the server's own loopback:
    // only the transfers are timed.
    QJsonObject files;
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    for (qsizetype i = 0; i < names.size(); ++i)
        files.insert(
            QString::number(i + 1),
            QJsonObject{{QStringLiteral("fileName"), names.at(i)},
                        {QStringLiteral("size"), QFileInfo(source + u'/' + names.at(i)).size()},
                        {QStringLiteral("fileType"), QStringLiteral("application/octet-stream")}});
    const QString body = path(QStringLiteral("prepare-upload.json"));
    if (!writeFile(body, QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson()))
        return false;
    // Only the trust and identity options come from the endpoint; the loopback address is given
    // below, and the child is not run through timed().
    QStringList prepare = curl(m_phoneLink);
    prepare << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
            << QStringLiteral("--data-binary") << u'@' + body
            << m_phoneLoopbackUrl + QStringLiteral("/api/v2/prepare-upload");
    const QJsonObject admitted = QJsonDocument::fromJson(Bench::runChild(prepare).output).object();
    *sessionId = admitted.value(QStringLiteral("sessionId")).toString();
    const QJsonObject answers = admitted.value(QStringLiteral("files")).toObject();
    for (qsizetype i = 0; i < names.size(); ++i) {
        tokens->append(answers.value(QString::number(i + 1))
                           .toObject()
                           .value(QStringLiteral("token"))
                           .toString());
        // One file without a token fails the whole admission, as its upload could not be sent.
        if (tokens->last().isEmpty())
            return false;
    }
    return !sessionId->isEmpty();
}

// Runs our client on the whole folder `set`. The comparison must come before the removal, and the
// removal gives the next run an empty target, so files left from an earlier run cannot pass for
// new ones.
Sample LinkBenchmark::oursDownload(const QString &set)
{
    const QString target = path(QStringLiteral("computer/down"));
    QDir().mkpath(target);
    const Bench::ChildRun child =
        timed({m_client, QStringLiteral("download"), m_nginxLink.url, m_nginxLink.fingerprint,
               m_key, m_cert, phoneRoot + u'/' + set, target, storage(set)},
              true);
    const bool same = sameFolders(storage(set), target);
    QDir(target).removeRecursively();
    return sampleOf(child, same, QStringLiteral("our download of ") + set);
}

// Fetches the large file through the program's own --probe-download role. The receive buffer is
// HttpSession's default, passed explicitly, so the row follows a change of that default.
Sample LinkBenchmark::oursHttpLayer(qint64 chunk)
{
    const QString target = path(QStringLiteral("computer/http-layer.bin"));
    const QString source = storage(m_largeSet + QStringLiteral("/data.bin"));
    const Bench::ChildRun child = timed(
        {m_program, QStringLiteral("--probe-download"), m_nginxLink.url, m_nginxLink.fingerprint,
         m_key, m_cert, phoneRoot + u'/' + m_largeSet + QStringLiteral("/data.bin"), target,
         QString::number(HttpSession::Config().receiveBufferSize), QString::number(chunk)},
        true);
    // The probe's own verdict is matched with its surrounding blanks, so that only the complete
    // field counts, and the file is compared as well.
    const bool same = child.output.contains(" ok=1 ") && Bench::sameContent(source, target);
    QFile::remove(target);
    return sampleOf(child, same, QStringLiteral("the HTTP layer's download"));
}

// Builds one config file with a block per piece. Range ends are inclusive, hence the -1: for 10
// MiB the ranges are 0-4194303, 4194304-8388607 and 8388608-10485759, the last cut short by qMin.
Sample LinkBenchmark::curlPieces()
{
    const QString url = downloadUrl(m_nginxLink.curlUrl, m_largeSet + QStringLiteral("/data.bin"));
    QByteArray config;
    for (qint64 offset = 0; offset < m_settings.largeSize; offset += pieceSize) {
        // `next` resets curl's options, so it only goes between blocks, and every block repeats
        // the common options.
        if (offset > 0)
            config += "next\n";
        config += curlConfig(m_nginxLink) + "url = " + configValue(url) + "\nrange = \"" +
                  QByteArray::number(offset) + '-' +
                  QByteArray::number(qMin(offset + pieceSize, m_settings.largeSize) - 1) +
                  "\"\noutput = \"/dev/null\"\nwrite-out = \"%{size_download}\\n\"\n";
    }
    const QString configPath = path(QStringLiteral("curl-pieces.conf"));
    if (!writeFile(configPath, config))
        return sampleOf({}, false, QStringLiteral("curl's config file"));
    const Bench::ChildRun child = timed(
        {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-K"), configPath}, true);
    qint64 received = 0;
    // Each piece printed its length on a line of its own. The empty part after the last line break
    // counts as 0, so the sum equals the file's size only if every piece came in full.
    for (const QByteArray &line : child.output.split('\n'))
        received += line.trimmed().toLongLong();
    return sampleOf(child, received == m_settings.largeSize, QStringLiteral("curl's pieces"));
}

// `set` names a folder below "computer/". The phone's answer is not trusted alone: the files are
// compared where the phone stored them, as storage("up") is the folder the client knows as
// phoneRoot + "/up". The "-" fills the place where a download names its listing folder.
Sample LinkBenchmark::oursUpload(const QString &set)
{
    const QString folder = QStringLiteral("up");
    QDir().mkpath(storage(folder));
    const QString source = path(QStringLiteral("computer/") + set);
    const Bench::ChildRun child =
        timed({m_client, QStringLiteral("upload"), m_phoneLink.url, m_phoneLink.fingerprint, m_key,
               m_cert, source, phoneRoot + u'/' + folder, QStringLiteral("-")},
              true);
    const bool same = sameFolders(source, storage(folder));
    QDir(storage(folder)).removeRecursively();
    return sampleOf(child, same, QStringLiteral("our upload of ") + set);
}

// The loss is on for this upload only and must be stopped before returning, since the rows that
// follow share the link. If it cannot be started, nothing is uploaded and the sample fails.
Sample LinkBenchmark::oursLossyUpload(LinkReport &report)
{
    QString kind;
    if (!m_link.startLoss(lossPercent, &kind))
        return sampleOf({}, false, QStringLiteral("packet loss on the link"));
    report.lossKind = kind;
    Sample sample = oursUpload(QStringLiteral("src-lossy"));
    report.lossyDrops.append(m_link.stopLoss());
    return sample;
}

// With `intoNull` there is no file to compare, so curl prints the number of bytes received and
// that is checked against the file's size. This leaves the disk out of the timing, which is what
// the ceiling rows need.
Sample LinkBenchmark::curlDownload(const Endpoint &endpoint, bool intoNull)
{
    const QString output =
        intoNull ? QStringLiteral("/dev/null") : path(QStringLiteral("computer/curl-down.bin"));
    const QString source = storage(m_largeSet + QStringLiteral("/data.bin"));
    QStringList argv = curl(endpoint);
    if (intoNull)
        argv << QStringLiteral("-w") << QStringLiteral("%{size_download}");
    argv << QStringLiteral("-o") << output
         << downloadUrl(endpoint.curlUrl, m_largeSet + QStringLiteral("/data.bin"));
    const Bench::ChildRun child = timed(argv, endpoint.viaLink);
    const bool same = intoNull ? child.output.trimmed().toLongLong() == m_settings.largeSize
                               : Bench::sameContent(source, output);
    if (!intoNull)
        QFile::remove(output);
    return sampleOf(child, same, QStringLiteral("curl's download"));
}

Sample LinkBenchmark::curlUpload()
{
    // Must name the same folder that prepare() made from this label.
    const QString sourceFolder =
        path(QStringLiteral("computer/src-") + Bench::sizeLabel(m_settings.largeSize));
    const QString source = sourceFolder + QStringLiteral("/data.bin");
    const QString folder = QStringLiteral("curl-up");
    QDir().mkpath(storage(folder));
    QString sessionId;
    QStringList tokens;
    // Admission happens before the clock starts; the folder holds a single file, so its id is 1
    // and its token the first.
    if (!admit(sourceFolder, &sessionId, &tokens))
        return sampleOf({}, false, QStringLiteral("curl's prepare-upload"));
    QStringList argv = curl(m_phoneLink);
    // -T streams the file from disk; "Expect:" stops curl from waiting for a
    // 100 Continue that the phone does not send.
    argv << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-T") << source
         << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("-H")
         << QStringLiteral("X-Session-Id: ") + sessionId << QStringLiteral("-H")
         << QStringLiteral("X-File-Id: 1") << QStringLiteral("-H")
         << QStringLiteral("X-Token: ") + tokens.value(0) << QStringLiteral("-H")
         << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-H")
         << QStringLiteral("X-Destination-Dir: ") + phoneRoot + u'/' + folder
         << QStringLiteral("-o") << QStringLiteral("/dev/null")
         << m_phoneLink.curlUrl + QStringLiteral("/api/v2/upload");
    const Bench::ChildRun child = timed(argv, true);
    const bool same = Bench::sameContent(source, storage(folder + QStringLiteral("/data.bin")));
    QDir(storage(folder)).removeRecursively();
    return sampleOf(child, same, QStringLiteral("curl's upload"));
}

// One block of options is enough here, because no `next` intervenes: they hold for every transfer,
// and curl pairs the url and output lines in order.
Sample LinkBenchmark::curlSmallDownload()
{
    const QString target = path(QStringLiteral("computer/curl-small"));
    const QString source = storage(QStringLiteral("small"));
    QDir().mkpath(target);
    QByteArray config = curlConfig(m_nginxLink);
    for (const QString &name : QDir(source).entryList(QDir::Files, QDir::Name))
        config += "url = " +
                  configValue(downloadUrl(m_nginxLink.curlUrl, QStringLiteral("small/") + name)) +
                  "\noutput = " + configValue(target + u'/' + name) + '\n';
    const QString configPath = path(QStringLiteral("curl-small-down.conf"));
    if (!writeFile(configPath, config))
        return sampleOf({}, false, QStringLiteral("curl's config file"));
    const Bench::ChildRun child = timed(
        {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-K"), configPath}, true);
    const bool same = sameFolders(source, target);
    QDir(target).removeRecursively();
    return sampleOf(child, same, QStringLiteral("curl -K download of the small files"));
}

Sample LinkBenchmark::curlSmallUpload()
{
    // The same requests per file as our batch: the check-files request for
    // the file's name and its ".part", the file's own prepare-upload (its
    // reply unused: the upload goes with the token admitted up front), then
    // the upload; `next` starts each
    // on the same connection, and every block names its options again.
    const QString source = path(QStringLiteral("computer/src-small"));
    const QString folder = QStringLiteral("curl-up-small");
    QDir().mkpath(storage(folder));
    QString sessionId;
    QStringList tokens;
    if (!admit(source, &sessionId, &tokens))
        return sampleOf({}, false, QStringLiteral("curl's prepare-upload of the small files"));
    // Listed exactly as admit() did, so that index i stands for the same file in `names` and
    // `tokens`.
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    const QString destination = phoneRoot + u'/' + folder;
    QByteArray config;
    // Three blocks per file, so 1000 files make 3000 requests from a single curl process.
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            config += "next\n";
        const QJsonObject check{
            {QStringLiteral("basePath"), destination},
            {QStringLiteral("relativePaths"),
             QJsonArray::fromStringList({names[i], QString(names[i] + QStringLiteral(".part"))})}};
        // `data-binary` makes this a POST. curl would read a value starting with @ as a file name,
        // but the JSON starts with a brace.
        config +=
            curlConfig(m_phoneLink) +
            "url = " + configValue(m_phoneLink.curlUrl + QStringLiteral("/api/v2/check-files")) +
            "\ndata-binary = " +
            configValue(QString::fromUtf8(QJsonDocument(check).toJson(QJsonDocument::Compact))) +
            "\nheader = \"Content-Type: application/json\"\noutput = \"/dev/null\"\nnext\n";
        config +=
            curlConfig(m_phoneLink) +
            "url = " + configValue(m_phoneLink.curlUrl + QStringLiteral("/api/v2/prepare-upload")) +
            "\ndata-binary = " +
            configValue(QString::fromUtf8(RequestEncoding::prepareUploadBody(
                {{QString::number(i + 1), names[i], QFileInfo(source + u'/' + names[i]).size(),
                  QStringLiteral("application/octet-stream")}}))) +
            "\nheader = \"Content-Type: application/json\"\noutput = \"/dev/null\"\nnext\n";
        // `upload-file` alone would send a PUT, hence the explicit request method. The id i + 1
        // and tokens[i] must come from the same admission as the session id.
        config += curlConfig(m_phoneLink) +
                  "url = " + configValue(m_phoneLink.curlUrl + QStringLiteral("/api/v2/upload")) +
                  "\nrequest = \"POST\"\nupload-file = " + configValue(source + u'/' + names[i]) +
                  "\noutput = \"/dev/null\"\nheader = \"Expect:\"\n"
                  "header = \"Content-Type: application/octet-stream\"\nheader = " +
                  configValue(QStringLiteral("X-Session-Id: ") + sessionId) +
                  "\nheader = " + configValue(QStringLiteral("X-File-Id: %1").arg(i + 1)) +
                  "\nheader = " + configValue(QStringLiteral("X-Token: ") + tokens[i]) +
                  "\nheader = " + configValue(QStringLiteral("X-Destination-Dir: ") + destination) +
                  '\n';
    }
    const QString configPath = path(QStringLiteral("curl-small-up.conf"));
    if (!writeFile(configPath, config))
        return sampleOf({}, false, QStringLiteral("curl's config file"));
    const Bench::ChildRun child = timed(
        {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-K"), configPath}, true);
    const bool same = sameFolders(source, storage(folder));
    QDir(storage(folder)).removeRecursively();
    return sampleOf(child, same, QStringLiteral("curl -K upload of the small files"));
}

// Checks for the client, sets everything up, takes the samples, stops the servers and prints. A
// missing client is reported before any of the costly setup begins.
int LinkBenchmark::run()
{
    if (!QFileInfo(m_client).isExecutable()) {
        std::fprintf(stderr, "%s is missing\n", qPrintable(m_client));
        return 1;
    }
    QString why;
    if (!prepare(&why)) {
        // A link that cannot be made here is no failure of ours.
        const bool noLink =
            why.contains(QLatin1String("` failed")) || why.contains(QLatin1String("namespace"));
        std::printf("\nHome-Wi-Fi-like link: skipped: %s\n", qPrintable(why));
        // The kind of failure is told from its wording, so a change to the messages of the link's
        // setup must keep these two marks or a skipped link turns into an error.
        return noLink ? 0 : 1;
    }
    LinkReport report;
    report.largeLabel = Bench::sizeLabel(m_settings.largeSize);
    // Megabytes are decimal here while the labels are binary: 1GiB counts as about 1073.7 MB.
    report.largeMegabytes = double(m_settings.largeSize) / 1e6;
    // Rounded up, as a shorter last piece is a request too: 10 MiB makes 3 pieces and 1 GiB makes
    // 256.
    report.pieces = int((m_settings.largeSize + pieceSize - 1) / pieceSize);
    report.pieceLabel = Bench::sizeLabel(pieceSize);
    report.roundTripMs = 2 * holdMs;
    report.megabits = linkMegabits;
    report.runs = m_settings.runs;
    report.smallCount = m_settings.smallCount;
    report.smallLabel = QString::number(m_settings.smallCount) + QStringLiteral(" x ") +
                        Bench::sizeLabel(m_settings.smallSize);
    report.smallMegabytes = double(m_settings.smallSize) * m_settings.smallCount / 1e6;
    report.lossyLabel = Bench::sizeLabel(lossySize);
    report.lossyMegabytes = double(lossySize) / 1e6;

    for (int run = 0; run < m_settings.runs; ++run) {
        std::fprintf(stderr, "link run %d of %d: %s and %s each way\n", run + 1, m_settings.runs,
                     qPrintable(report.largeLabel), qPrintable(report.smallLabel));
        // The clients take turns at going first.
        const QList<std::function<void()>> rows = {
            [&] { report.oursDown.samples.append(oursDownload(m_largeSet)); },
            [&] { report.curlDown.samples.append(curlDownload(m_nginxLink, false)); },
            [&] { report.oursOneRequest.samples.append(oursHttpLayer(0)); },
            [&] { report.oursHttpPieces.samples.append(oursHttpLayer(pieceSize)); },
            [&] { report.curlPieces.samples.append(curlPieces()); },
            [&] { report.ceilingLink.samples.append(curlDownload(m_nginxLink, true)); },
            [&] { report.ceilingLoopback.samples.append(curlDownload(m_nginxLoopback, true)); },
            [&] {
                // The label completes the source folder's name as prepare() made it, such as
                // "src-1GiB".
                report.oursUp.samples.append(
                    oursUpload(QStringLiteral("src-") + report.largeLabel));
            },
            [&] { report.curlUp.samples.append(curlUpload()); },
            [&] { report.smallOursDown.samples.append(oursDownload(QStringLiteral("small"))); },
            [&] { report.smallCurlDown.samples.append(curlSmallDownload()); },
            [&] { report.smallOursUp.samples.append(oursUpload(QStringLiteral("src-small"))); },
            [&] { report.smallCurlUp.samples.append(curlSmallUpload()); },
            [&] { report.lossyOursUp.samples.append(oursLossyUpload(report)); },
        };
        // The list is rotated by one row per run: run 0 starts with the first row, run 1 with the
        // second and ends with the first. Every row still runs exactly once per run.
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows[(i + run) % rows.size()]();
    }
    // Taken down from the outside in: the relays before the servers they forward to, and the link
    // after the processes using it.
    m_phoneRelay.stop();
    m_nginxRelay.stop();
    m_nginx.stop();
    m_phone.stop();
    m_link.tearDown();

    report.print();
    for (const QString &failure : std::as_const(m_failures))
        std::fprintf(stderr, "failed: %s\n", qPrintable(failure));
    // Failed rows do not stop the benchmark early; they show in the status, as does a report with
    // figures missing.
    return m_failures.isEmpty() && report.allFiguresPresent() ? 0 : 1;
}

} // namespace

// Tries `unshare -n true` first, because after execvp there is no way back to report a skip. On
// success this call does not return: the process becomes unshare and then this program again,
// marked by --link-inside and with the user's options behind it.
int run(const QString &program, const QStringList &arguments)
{
    // Only a namespace of its own: the benchmark never touches this one.
    if (!Bench::runChild({QStringLiteral("unshare"), QStringLiteral("-n"), QStringLiteral("true")},
                         true)
             .exitedCleanly) {
        std::printf("\nHome-Wi-Fi-like link: skipped: no network namespace can be made here "
                    "(`unshare -n` needs root or user namespaces)\n");
        // A machine without the needed rights counts as skipped, not as failed.
        return 0;
    }
    // execvp discards whatever stdio still has buffered, so text printed earlier would be lost.
    std::fflush(stdout);
    std::vector<QByteArray> words = {"unshare", "-n", QFile::encodeName(program), "--link-inside"};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    // The pointers refer into `words`, which must not change from here on.
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only when execvp itself failed.
    std::perror("unshare");
    return 1;
}

// Options apply from left to right and later ones win: "--quick --runs 5" makes five quick runs,
// while "--runs 5 --quick" makes one.
int runInside(const QString &program, const QStringList &arguments)
{
    Settings settings;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString option = arguments.at(i);
        if (option == QLatin1String("--quick")) {
            settings.runs = 1;
            settings.largeSize = 8 * 1024 * 1024;
            settings.smallCount = 40;
            continue;
        }
        // Every option but --quick takes the next argument. At the end of the list value() gives
        // an empty text, which no option accepts, so a missing value leads to the usage text.
        const QString value = arguments.value(++i);
        bool ok = true;
        if (option == QLatin1String("--runs")) {
            settings.runs = value.toInt(&ok);
            ok = ok && settings.runs > 0;
        } else if (option == QLatin1String("--large") || option == QLatin1String("--small-size")) {
            // On a bad size a 0 is stored for the moment, but the usage exit below comes before
            // anything uses it.
            const std::optional<qint64> size = Bench::parseSize(value);
            ok = size.has_value();
            (option == QLatin1String("--large") ? settings.largeSize : settings.smallSize) =
                size.value_or(0);
        } else if (option == QLatin1String("--small-count")) {
            // The upper limit keeps the file numbers within the five digits prepare() pads to.
            settings.smallCount = value.toInt(&ok);
            ok = ok && settings.smallCount >= 1 && settings.smallCount <= 99999;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: pelicandrop-bench --link [--quick] [--runs N] "
                                 "[--large SIZE] [--small-count N] [--small-size SIZE]\n");
            // Status 2 sets a wrong command line apart from a failed benchmark, which gives 1.
            return 2;
        }
    }
    return LinkBenchmark(settings, program).run();
}

} // namespace BenchWifi
