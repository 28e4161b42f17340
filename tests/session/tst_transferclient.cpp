/*
 * Drives a TransferClient over TLS against a FakePhone and checks what reaches the phone, what
 * comes back, which signals go out and what is logged. A table row names an operation; run() waits
 * for the coroutine perform(), which flattens the result into one line of text to compare. The
 * replies come from a script that a test has to set before it sends the request they answer.
 * init() gives each row a fresh phone and an empty log, while the script, the log and the
 * computer's identity live as long as the test object. The tests that need real folders start a
 * phone of their own with FakePhoneApi over a temporary folder.
 */
#include "devices/pinnedcertdelegate.h"
#include "session/client/batchbeacons.h"
#include "session/client/transferclient.h"
#include "session/client/transferclientnotifications.h"

#include "corotest.h"
#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <mutex>

using namespace std::chrono_literals;

// QTest stores table cells by metatype and QFETCH reads them back the same way, so these enums
// need one to be columns. The macro specialises a template of the global namespace, which is why
// it stands outside the anonymous namespace below.
Q_DECLARE_METATYPE(DecodeError::Kind)
Q_DECLARE_METATYPE(UrlErrorCode)
Q_DECLARE_METATYPE(UrlErrorReason)

namespace {

// What a client logged: each record's message, and its whole line with the
// context as key=value pairs in key order.
struct LogRecorder
{
    // Guards both lists, so a record may arrive on one thread while the test reads on another. One
    // lock covers both appends, which keeps entry i of lines and of messageList the same record.
    std::mutex mutex;
    QStringList lines;
    QStringList messageList;

    // The returned function holds a pointer to this recorder, so the recorder has to outlive the
    // clients it is given to. The test keeps it as a member and its clients as locals.
    LogFunction function()
    {
        // The level is dropped. A message "beacon skipped" with the context error=X is kept as
        // "beacon skipped error=X" in lines and as "beacon skipped" in messageList. The text is
        // put together before the lock is taken, so the lock is held for the two appends alone.
        return [this](LogLevel, const QString &message, const std::optional<LogContext> &context) {
            QString line = message;
            if (context) {
                for (auto it = context->cbegin(); it != context->cend(); ++it)
                    line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
            }
            std::lock_guard lock(mutex);
            lines.append(line);
            messageList.append(message);
        };
    }
    // Hands out a copy made under the lock, so the caller can walk through it while further
    // records arrive.
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    QStringList messages()
    {
        std::lock_guard lock(mutex);
        return messageList;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        lines.clear();
        messageList.clear();
    }
};

// The phone's answers, in order; the last one repeats. A status of 0 stalls.
class ScriptedPhone
{
public:
    // The route's handler points into this object, so the phone has to go before the script does.
    // Each new phone needs its own install(), since the route belongs to the phone.
    void install(FakePhone &phone)
    {
        phone.route("*", QStringLiteral("/api/v2/*"),
                    [this](FakePhoneRequest &, FakePhoneResponse &out) {
                        // One answer is used up per request under /api/v2/, whatever its path or
                        // method. A test that sends two different requests therefore scripts them
                        // in the order they will arrive.
                        const auto [status, body] = next();
                        if (status == 0)
                            out.stall();
                        else
                            out.send(status, body);
                    });
    }
    // Replaces what is left of the earlier script, so it can also be called in the middle of a
    // test to change how the phone behaves from the next request on.
    void answer(QList<std::pair<int, QByteArray>> replies)
    {
        std::lock_guard lock(m_mutex);
        m_replies = std::move(replies);
    }

private:
    // With the answers A and B the first call finds two and takes A; the second finds one and
    // returns B without removing it, and so do later calls. An empty script answers 200 with an
    // empty JSON object.
    std::pair<int, QByteArray> next()
    {
        std::lock_guard lock(m_mutex);
        if (m_replies.size() > 1)
            return m_replies.takeFirst();
        return m_replies.value(0, {200, "{}"});
    }

    std::mutex m_mutex;
    QList<std::pair<int, QByteArray>> m_replies;
};

// The prefix keeps a failure apart from a summary of a good reply, so a row can expect either in
// the same column, such as "error: HTTP error 404" or "Pixel".
QString describe(const ClientError &error)
{
    return QStringLiteral("error: ") + error.description();
}

// Arguments of the operations, made outside the coroutine: g++ 12 cannot
// keep a QStringLiteral temporary in a coroutine frame.
QString doneText()
{
    return QStringLiteral("done");
}
QString newName()
{
    return QStringLiteral("new name.txt");
}
// One plain name and one with a subfolder and a space. The "check-files" row spells out the same
// two in its expected body, so the two places change together.
QStringList checkedNames()
{
    return {QStringLiteral("a.jpg"), QStringLiteral("sub/b c.txt")};
}
// The id f1 is announced twice on purpose: the request is keyed by id, and the "prepare-upload"
// row expects the later entry, c.txt with 7 bytes, to replace a.txt. The size 5000000000 is above
// 4294967295, so a size squeezed into 32 bits would show in the body.
QList<TransferClient::UploadFileDescription> announcedFiles()
{
    return {
        {QStringLiteral("f1"), QStringLiteral("a.txt"), 5, QStringLiteral("text/plain")},
        {QStringLiteral("f2"), QStringLiteral("big.bin"), 5000000000LL,
         QStringLiteral("application/octet-stream")},
        {QStringLiteral("f1"), QStringLiteral("c.txt"), 7, QStringLiteral("text/plain")},
    };
}

// Runs one operation by name and describes its outcome in one line, so a
// table row can name what it expects.
QCoro::Task<QString> perform(TransferClient *client, QString op, QString argument)
{
    // The summary is called for a good result alone, so value() is not read from a failed one.
    // Each operation passes its own lambda to pick the part of the reply that its rows compare.
    const auto orError = [](const auto &result, auto summary) -> QString {
        return result.ok() ? summary(result.value()) : describe(result.error());
    };
    // The branches await their operation and then read its result without going back to client.
    // This matters because forbiddenAfterRetryRevokesTrust() lets the client be destroyed during
    // the await. The name and the argument are taken by value, so they live in the coroutine frame
    // across the suspension.
    if (op == QLatin1String("info")) {
        const auto result = co_await client->getInfo();
        co_return orError(result, [](const auto &reply) -> QString { return reply.info.alias; });
    }
    if (op == QLatin1String("heartbeat")) {
        const auto result = co_await client->heartbeat();
        co_return orError(result, [](const auto &info) -> QString { return info.alias; });
    }
    if (op == QLatin1String("list")) {
        // Made before the co_await: g++ 12 destroys a temporary of a
        // conditional expression inside a co_await twice.
        std::optional<QString> folder;
        // Null and empty differ here: a null argument, which is what run() passes by default, asks
        // for no folder at all, while an empty but non-null one would ask for the folder "".
        if (!argument.isNull())
            folder = argument;
        const auto result = co_await client->listFiles(folder);
        co_return orError(result, [](const TransferClient::FileListResponse &listing) -> QString {
            QStringList names;
            for (const TransferClient::FileEntry &entry : listing.entries)
                names.append(entry.name);
            return listing.path + QLatin1Char('|') + names.join(QLatin1Char(','));
        });
    }
    if (op == QLatin1String("thumbnail")) {
        const auto result = co_await client->fetchThumbnail(argument, 128);
        // Three outcomes have to stay distinct: an image, possibly of zero bytes, prints "image:"
        // and its bytes; a reply without one prints "no image"; a failed request prints its error.
        co_return orError(result, [](const std::optional<QByteArray> &image) -> QString {
            return image ? QStringLiteral("image:") + QString::fromLatin1(*image)
                         : QStringLiteral("no image");
        });
    }
    if (op == QLatin1String("mkdir")) {
        const auto result = co_await client->makeDirectory(argument);
        co_return orError(result, [](const TransferClient::MkdirResponse &reply) -> QString {
            return reply.status + QLatin1Char('|') + reply.path;
        });
    }
    if (op == QLatin1String("check")) {
        const auto result = co_await client->checkFiles(argument, checkedNames());
        co_return orError(result, [](const TransferClient::CheckFilesResponse &reply) -> QString {
            QStringList parts;
            // A file the phone reports with nothing but exists=false shows zeros for the rest, so
            // the row expects "sub/b c.txt=false/0/0".
            for (auto it = reply.files.cbegin(); it != reply.files.cend(); ++it)
                parts.append(QStringLiteral("%1=%2/%3/%4")
                                 .arg(it.key())
                                 .arg(it->exists ? QStringLiteral("true") : QStringLiteral("false"))
                                 .arg(it->size)
                                 .arg(it->lastModified));
            return parts.join(QLatin1Char(','));
        });
    }
    if (op == QLatin1String("delete")) {
        const auto result = co_await client->deleteItem(argument);
        co_return result.ok() ? QStringLiteral("done") : describe(result.error());
    }
    if (op == QLatin1String("rename")) {
        const auto result = co_await client->renameItem(argument, newName());
        co_return result.ok() ? QStringLiteral("done") : describe(result.error());
    }
    if (op == QLatin1String("prepare")) {
        const auto result = co_await client->prepareUpload(announcedFiles());
        co_return orError(
            result, [](const TransferClient::PrepareUploadResponse &reply) -> QString {
                // The session id comes first, then one part per file. A file without a token
                // prints "-", as the rejected one does in "f2=rejected/-".
                QStringList parts{reply.sessionId};
                for (auto it = reply.files.cbegin(); it != reply.files.cend(); ++it)
                    parts.append(it.key() + QLatin1Char('=') + it->status + QLatin1Char('/') +
                                 it->token.value_or(QStringLiteral("-")));
                return parts.join(QLatin1Char('|'));
            });
    }
    if (op == QLatin1String("download")) {
        // The folder and the paths are named locals of the coroutine, so they are still there
        // while the transfer runs and the folder is gone once the outcome is known. The rows that
        // use this operation expect it to be refused; phonePathsArriveIntact() checks a download's
        // content.
        const TempFolder local;
        const QByteArray destination = QFile::encodeName(local.path());
        const QByteArray part = QFile::encodeName(local.filePath(QStringLiteral("a.part")));
        const TransferClient::DownloadProgress noProgress;
        const auto result =
            co_await client->downloadFile(argument, destination, part, 0, true, noProgress);
        co_return result.ok() ? QStringLiteral("done") : describe(result.error());
    }
    if (op == QLatin1String("upload")) {
        // The file has to exist on disk, but the session, file id and token are made up: the
        // scripted phone answers by order and does not look at them, so no prepare request is
        // needed first.
        const TempFolder local;
        const QByteArray file = QFile::encodeName(local.write(QStringLiteral("a.txt"), "hello"));
        const QString sessionId = QStringLiteral("s-1");
        const QString fileId = QStringLiteral("f-1");
        const QString token = QStringLiteral("t-1");
        const std::optional<QString> noFolder;
        const TransferClient::UploadProgress noProgress;
        const auto result = co_await client->uploadFileWithProgress(file, sessionId, fileId, token,
                                                                    noFolder, 0, noProgress);
        co_return result.ok() ? QStringLiteral("done") : describe(result.error());
    }
    // A beacon hands back no result, so this and the three operations below report "done" even
    // when the phone refuses. Their tests have to look at the phone's requests, the signals or the
    // log to see what happened.
    if (op == QLatin1String("downloadStart")) {
        co_await BatchBeacons::startDownloadSession(*client, 3, 5000000000LL);
        co_return doneText();
    }
    if (op == QLatin1String("downloadEnd")) {
        co_await BatchBeacons::endDownloadSession(*client, true);
        co_return doneText();
    }
    if (op == QLatin1String("uploadStart")) {
        co_await BatchBeacons::startUploadSession(*client, 2, 12);
        co_return doneText();
    }
    if (op == QLatin1String("uploadEnd")) {
        co_await BatchBeacons::endUploadSession(*client, false);
        co_return doneText();
    }
    // A mistyped name in a table ends the whole run here, so it cannot pass for an outcome of the
    // client.
    qFatal("unknown operation");
}

// Also used as the answer behind the one under test: should a client send one request too many, it
// gets a good reply, and the request count gives it away.
const QByteArray infoReply = R"({"alias":"Pixel","deviceModel":"P8","trusted":true})";

} // namespace

// Qt Test calls init() before and cleanup() after each table row, not once per test function.
// State that must not leak from row to row is therefore reset in init().
class TestTransferClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakePhone> m_phone;
    ScriptedPhone m_script;
    LogRecorder m_log;
    // One identity serves all the tests. requestOnTheWire() compares its fingerprint with that of
    // the client certificate the phone saw, and the storage tests register it with FakePhoneApi as
    // trusted.
    Ssl::TlsIdentity m_computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));

    // The identity function captures a copy, so it does not depend on this object. The network log
    // goes to m_log and the security log is thrown away, which is why tests can compare
    // m_log.messages() with an exact list.
    TransferClient::Options options(TransferClient::Timeouts timeouts = {})
    {
        TransferClient::Options options;
        options.identity = [identity = m_computer] { return identity; };
        options.networkLog = m_log.function();
        options.securityLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        options.timeouts = timeouts;
        return options;
    }
    // Needs the phone that init() started, because the base URL is read from it. Without a pin the
    // client accepts the certificate it meets; with one it refuses others. Each call makes a
    // separate client, so a test can hold a second one as a bystander.
    std::unique_ptr<TransferClient> client(std::optional<QString> pin = std::nullopt,
                                           TransferClient::Timeouts timeouts = {})
    {
        return std::make_unique<TransferClient>(m_phone->baseUrl(), std::move(pin),
                                                options(timeouts));
    }
    // runTask() gives an optional, and an empty one turns into the outcome "hung". A stuck
    // operation then fails its row through the ordinary comparison instead of through access to a
    // missing value.
    QString run(TransferClient *client, const QString &op, const QString &argument = {})
    {
        return TestSupport::runTask(perform(client, op, argument)).value_or(QStringLiteral("hung"));
    }

    // Starts a task and keeps its result for QTRY_ checks.
    template <typename T> std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task)
    {
        // Shared by the caller and the callback, so it stays valid whichever of them ends first.
        // The pointer is set as soon as start() returns; the optional inside is filled when the
        // task finishes, and a check has to look at both.
        auto result = std::make_shared<std::optional<T>>();
        QCoro::connect(std::move(task), this,
                       [result](T &&value) { result->emplace(std::move(value)); });
        return result;
    }

private Q_SLOTS:
    void init()
    {
        m_phone = std::make_unique<FakePhone>();
        QString error;
        QVERIFY2(m_phone->start(&error), qPrintable(error));
        // Drops answers an earlier row left over. The script is emptied before it is installed on
        // the new phone, so a test that sets nothing gets the default 200.
        m_script.answer({});
        m_script.install(*m_phone);
        m_log.clear();
    }

    // The clients were locals of the test function and are gone by now. Taking the phone down here
    // also makes sure that its route handler goes before the script it points to.
    void cleanup() { m_phone.reset(); }

    // Each operation's request as the phone receives it, and its reply decoded.
    void requestOnTheWire_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("rawQuery");
        QTest::addColumn<QByteArray>("body"); // expected JSON; empty: no body
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");

        const QString odd = QStringLiteral("/sdcard/a&b=c+d 100% é?x;y");
        // The separators "&", "=", "+", "?" and ";" are escaped, as are the space and the percent
        // sign itself; the slashes stay. The letter é is two bytes in UTF-8, C3 and A9, and gets
        // one escape for each.
        const QByteArray oddEncoded = "/sdcard/a%26b%3Dc%2Bd%20100%25%20%C3%A9%3Fx%3By";
        const QByteArray listing =
            R"({"path":"/storage/emulated/0","entries":[{"name":"a.jpg",)"
            R"("path":"/storage/emulated/0/a.jpg","size":3,"mimeType":"image/jpeg",)"
            R"("lastModified":1714000000000,"isDirectory":false},{"name":"DCIM",)"
            R"("path":"/storage/emulated/0/DCIM","size":0,"mimeType":"","lastModified":1,)"
            R"("isDirectory":true}]})";

        QTest::newRow("info") << "info" << QString() << QByteArray("GET") << "/api/v2/info"
                              << QByteArray() << QByteArray() << infoReply << "Pixel";
        QTest::newRow("heartbeat")
            << "heartbeat" << QString() << QByteArray("GET") << "/api/v2/info" << QByteArray()
            << QByteArray() << infoReply << "Pixel";
        QTest::newRow("list, default folder")
            << "list" << QString() << QByteArray("GET") << "/api/v2/files" << QByteArray()
            << QByteArray() << listing << "/storage/emulated/0|a.jpg,DCIM";
        // The same reply to a listing of another folder: its entries are not
        // that folder's, so none is kept.
        QTest::newRow("list, plain folder")
            << "list"
            << "/storage/emulated/0/Download" << QByteArray("GET") << "/api/v2/files"
            << QByteArray("path=/storage/emulated/0/Download") << QByteArray() << listing
            << "/storage/emulated/0|";
        QTest::newRow("list, folder with delimiters")
            << "list" << odd << QByteArray("GET") << "/api/v2/files"
            << "path=" + oddEncoded << QByteArray() << listing << "/storage/emulated/0|";
        QTest::newRow("thumbnail") << "thumbnail" << odd << QByteArray("GET") << "/api/v2/thumbnail"
                                   << "path=" + oddEncoded + "&size=128" << QByteArray()
                                   << QByteArray("PNGDATA") << "image:PNGDATA";
        QTest::newRow("mkdir") << "mkdir"
                               << "/sdcard/New Folder" << QByteArray("POST") << "/api/v2/mkdir"
                               << QByteArray() << QByteArray(R"({"path":"/sdcard/New Folder"})")
                               << QByteArray(R"({"status":"created","path":"/sdcard/New Folder"})")
                               << "created|/sdcard/New Folder";
        QTest::newRow("check-files")
            << "check"
            << "/sdcard/Up" << QByteArray("POST") << "/api/v2/check-files" << QByteArray()
            << QByteArray(R"({"basePath":"/sdcard/Up","relativePaths":["a.jpg","sub/b c.txt"]})")
            << QByteArray(R"({"files":{"a.jpg":{"exists":true,"size":9,"lastModified":7},)"
                          R"("sub/b c.txt":{"exists":false}}})")
            << "a.jpg=true/9/7,sub/b c.txt=false/0/0";
        QTest::newRow("delete") << "delete" << odd << QByteArray("POST") << "/api/v2/delete"
                                << "path=" + oddEncoded << QByteArray() << QByteArray() << "done";
        QTest::newRow("rename") << "rename"
                                << "/sdcard/old.txt" << QByteArray("POST") << "/api/v2/rename"
                                << QByteArray()
                                << QByteArray(
                                       R"({"oldPath":"/sdcard/old.txt","newName":"new name.txt"})")
                                << QByteArray() << "done";
        // The token contains SECRET so that the log check at the end of requestOnTheWire() has
        // something to find if a reply is ever written to the log.
        QTest::newRow("prepare-upload")
            << "prepare" << QString() << QByteArray("POST") << "/api/v2/prepare-upload"
            << QByteArray()
            << QByteArray(R"({"files":{"f1":{"fileName":"c.txt","size":7,"mimeType":"text/plain"},)"
                          R"("f2":{"fileName":"big.bin","size":5000000000,)"
                          R"("mimeType":"application/octet-stream"}}})")
            << QByteArray(R"({"sessionId":"s-1","files":{"f1":{"status":"accepted",)"
                          R"("token":"tok-SECRET"},"f2":{"status":"rejected"}}})")
            << "s-1|f1=accepted/tok-SECRET|f2=rejected/-";
        QTest::newRow("download start")
            << "downloadStart" << QString() << QByteArray("POST") << "/api/v2/download-session"
            << QByteArray() << QByteArray(R"({"fileCount":3,"totalBytes":5000000000})")
            << QByteArray() << "done";
        QTest::newRow("download end")
            << "downloadEnd" << QString() << QByteArray("POST") << "/api/v2/download-session/end"
            << QByteArray() << QByteArray(R"({"completed":true})") << QByteArray() << "done";
        QTest::newRow("upload start")
            << "uploadStart" << QString() << QByteArray("POST") << "/api/v2/upload-session"
            << QByteArray() << QByteArray(R"({"fileCount":2,"totalBytes":12})") << QByteArray()
            << "done";
        QTest::newRow("upload end")
            << "uploadEnd" << QString() << QByteArray("POST") << "/api/v2/upload-session/end"
            << QByteArray() << QByteArray(R"({"completed":false})") << QByteArray() << "done";
    }
    void requestOnTheWire()
    {
        QFETCH(QString, op);
        QFETCH(QString, argument);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, rawQuery);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);

        m_script.answer({{200, reply}});
        auto phoneClient = client();
        QCOMPARE(run(phoneClient.get(), op, argument), outcome);

        // Exactly one request: neither a probe before the operation nor a repeat after it would
        // pass.
        const QList<FakePhoneRequest> requests = m_phone->requests();
        QCOMPARE(requests.size(), 1);
        const FakePhoneRequest &request = requests.first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.rawQuery, rawQuery);
        // The raw query shows how the path was escaped; this shows that undoing it gives back the
        // argument. A path that is escaped twice, or not enough, fails one of the two.
        if (rawQuery.startsWith("path="))
            QCOMPARE(request.queryValue(QStringLiteral("path")), argument);
        QCOMPARE(request.clientFingerprint, m_computer.fingerprint);
        // Only POSTs say what they carry; the delete request says JSON but sends nothing.
        QCOMPARE(request.header("Content-Type"),
                 method == "POST" ? QByteArray("application/json") : QByteArray());
        for (const char *absent : {"Cookie", "Authorization", "Range"})
            QVERIFY2(!request.hasHeader(absent), absent);
        if (body.isEmpty()) {
            QCOMPARE(request.body, QByteArray());
        } else {
            // Compared as parsed JSON, so the order of the members and the spacing do not count
            // here.
            QCOMPARE(QJsonDocument::fromJson(request.body), QJsonDocument::fromJson(body));
            // Catches JSON that is not compact. For the body {"completed":true}, which has no
            // space, a request with a space after the colon fails. A body whose own data holds a
            // space, such as "/sdcard/New Folder", is exempt.
            QVERIFY2(!request.body.contains(' ') || body.contains(' '), request.body.constData());
        }
        // Replies and bodies may carry tokens: the log lines never hold either.
        for (const QString &line : m_log.taken())
            QVERIFY2(!line.contains(QLatin1String("SECRET")) && !line.contains(QLatin1String("{")),
                     qPrintable(line));
    }

    // The statuses each kind of request accepts. Only the two routines and
    // the heartbeat know 401 and 403; nothing here retries or rebuilds.
    void statusRules_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome");

        // Of the statuses tried here a GET takes 200 alone: 204 and 206 are errors although they
        // are in the 2xx range. A POST takes the whole range, shown at its edges by 299, which
        // passes, and 300, which does not.
        QTest::newRow("GET 200") << "info" << 200 << infoReply << "Pixel";
        QTest::newRow("GET 204") << "info" << 204 << QByteArray() << "error: HTTP error 204";
        QTest::newRow("GET 206") << "list" << 206 << QByteArray() << "error: HTTP error 206";
        QTest::newRow("GET 302, not followed")
            << "info" << 302 << infoReply << "error: HTTP error 302";
        QTest::newRow("GET 404") << "list" << 404 << QByteArray() << "error: HTTP error 404";
        QTest::newRow("POST 200, empty rename reply") << "rename" << 200 << QByteArray() << "done";
        QTest::newRow("POST 204") << "rename" << 204 << QByteArray() << "done";
        QTest::newRow("POST 299") << "rename" << 299 << QByteArray("x") << "done";
        QTest::newRow("POST 300") << "rename" << 300 << QByteArray() << "error: HTTP error 300";
        QTest::newRow("POST 409") << "mkdir" << 409 << QByteArray() << "error: HTTP error 409";
        QTest::newRow("POST 500") << "prepare" << 500 << QByteArray() << "error: HTTP error 500";
        // The failure stays inside the beacon: the same 500 that fails "prepare" leaves this
        // operation "done".
        QTest::newRow("beacon 500") << "uploadEnd" << 500 << QByteArray() << "done";
        QTest::newRow("heartbeat 401")
            << "heartbeat" << 401 << QByteArray() << "error: HTTP error 401";
        QTest::newRow("heartbeat 204")
            << "heartbeat" << 204 << QByteArray() << "error: HTTP error 204";
        // A 204 counts as an image of zero bytes, so nothing follows the colon. The 401, 403 and
        // 415 below mean that there is no image, which is a result and not an error.
        QTest::newRow("thumbnail 204") << "thumbnail" << 204 << QByteArray() << "image:";
        QTest::newRow("thumbnail 401") << "thumbnail" << 401 << QByteArray() << "no image";
        QTest::newRow("thumbnail 403") << "thumbnail" << 403 << QByteArray() << "no image";
        QTest::newRow("thumbnail 415") << "thumbnail" << 415 << QByteArray() << "no image";
        QTest::newRow("delete 204") << "delete" << 204 << QByteArray() << "done";
        // Deleting reports 401 and 403 as plain HTTP errors. Unlike the POST rows in the next two
        // tests it neither repeats the request nor revokes the trust.
        QTest::newRow("delete 401") << "delete" << 401 << QByteArray() << "error: HTTP error 401";
        QTest::newRow("delete 403") << "delete" << 403 << QByteArray() << "error: HTTP error 403";
    }
    void statusRules()
    {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);

        // The second answer would turn a repeat into a success, so a client that retries is caught
        // twice: by the outcome and by the request count.
        m_script.answer({{status, reply}, {200, infoReply}});
        // Watches the notifications shared by all clients, so a revocation would be seen whichever
        // client it came from.
        QSignalSpy revoked(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);
        auto phoneClient = client();
        QCOMPARE(run(phoneClient.get(), op, QStringLiteral("/sdcard/x")), outcome);
        QCOMPARE(m_phone->requestCount(), 1);
        // A single handshake shows that the sessions were not rebuilt, since a rebuild followed by
        // a request would need a second one.
        QCOMPARE(m_phone->handshakeCount(), 1);
        QCOMPARE(revoked.count(), 0);
    }

    // A first 401 rebuilds the sessions and sends the request once more over
    // a new handshake; a second 401 is the answer.
    void unauthorizedIsRepeatedOnceOnNewSessions_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<QString>("outcome");
        // The messages in order, without their context. The list is compared whole, so a new or
        // reworded network log message on this path has to be added here too.
        QTest::addColumn<QStringList>("log");

        const QString rebuild =
            QStringLiteral("Rebuilding URLSession — forcing a fresh mTLS handshake");
        QTest::newRow("GET, then 200")
            << "info" << 200 << "Pixel"
            << QStringList{"GET failed", "GET 401 — rebuilding session and retrying once", rebuild,
                           "GET"};
        QTest::newRow("GET, 401 twice")
            << "list" << 401 << "error: HTTP error 401"
            << QStringList{"GET failed", "GET 401 — rebuilding session and retrying once", rebuild,
                           "GET failed"};
        QTest::newRow("POST, then 200")
            << "rename" << 200 << "done"
            << QStringList{"POST failed", "POST 401 — rebuilding session and retrying once",
                           rebuild, "POST"};
        QTest::newRow("POST, 401 twice")
            << "mkdir" << 401 << "error: HTTP error 401"
            << QStringList{"POST failed", "POST 401 — rebuilding session and retrying once",
                           rebuild, "POST failed"};
        // The beacon goes through the same retry as other POSTs. The second 401 is then not handed
        // to the caller but recorded as the last message, and the outcome is still "done".
        QTest::newRow("beacon, 401 twice")
            << "downloadStart" << 401 << "done"
            << QStringList{"POST failed", "POST 401 — rebuilding session and retrying once",
                           rebuild, "POST failed", "download-session start beacon skipped"};
    }
    void unauthorizedIsRepeatedOnceOnNewSessions()
    {
        QFETCH(QString, op);
        QFETCH(int, secondStatus);
        QFETCH(QString, outcome);
        QFETCH(QStringList, log);

        // The last answer repeats, so with 401 twice a third attempt would get 401 again; the
        // request count of 2 is what shows that the client stopped.
        m_script.answer({{401, {}}, {secondStatus, infoReply}});
        auto phoneClient = client();
        QCOMPARE(run(phoneClient.get(), op), outcome);

        const QList<FakePhoneRequest> requests = m_phone->requests();
        QCOMPARE(requests.size(), 2);
        // The repeat has to be the same request, body included, but on another connection. The
        // handshake count of 2 confirms that the new connection did not just carry on with the old
        // session.
        QCOMPARE(requests[1].path, requests[0].path);
        QCOMPARE(requests[1].body, requests[0].body);
        QVERIFY(requests[1].connectionId != requests[0].connectionId);
        QCOMPARE(m_phone->handshakeCount(), 2);
        QCOMPARE(m_log.messages(), log);
    }

    // 403: the phone no longer trusts this computer. The notification names
    // the client that got it, so another client's observers can ignore it.
    void forbiddenRevokesTrustOfThatClient_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("outcome");

        const QString revoked =
            QStringLiteral("error: Device removed this computer from paired devices");
        QTest::newRow("GET") << "info" << revoked;
        QTest::newRow("listing") << "list" << revoked;
        QTest::newRow("POST") << "check" << revoked;
        QTest::newRow("heartbeat") << "heartbeat" << revoked;
        QTest::newRow("download's Range request") << "download" << revoked;
        QTest::newRow("upload") << "upload" << revoked;
        // The caller of a beacon hears nothing of the 403, yet the signals are the same as for the
        // other rows: the trust is revoked even when the operation hides its failure.
        QTest::newRow("beacon") << "downloadEnd"
                                << "done";
    }
    void forbiddenRevokesTrustOfThatClient()
    {
        QFETCH(QString, op);
        QFETCH(QString, outcome);

        // The 200 behind the 403 is there to be left unused: a 403 is final, and a retry would
        // show as a second request and a good outcome.
        m_script.answer({{403, {}}, {200, infoReply}});
        auto answered = client();
        auto bystander = client();
        // The shared notification carries the client as its argument, which is how listeners tell
        // the clients apart. The clients' own signals are watched too: once for the one that was
        // answered, not at all for the bystander.
        QSignalSpy relayed(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);
        QSignalSpy own(answered.get(), &TransferClient::trustRevoked);
        QSignalSpy other(bystander.get(), &TransferClient::trustRevoked);

        QCOMPARE(run(answered.get(), op), outcome);
        QCOMPARE(m_phone->requestCount(), 1);
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(relayed.first().first().value<TransferClient *>(), answered.get());
        QCOMPARE(own.count(), 1);
        QCOMPARE(other.count(), 0);
    }

    // A 401 and then a 403 on the new sessions: the retry's answer revokes
    // the trust, told once. An observer may let the client go from its slot;
    // the request then ends without touching it.
    void forbiddenAfterRetryRevokesTrust_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("letGo");

        for (const char *op : {"info", "list", "check", "download"}) {
            QTest::addRow("%s", op) << QString::fromLatin1(op) << false;
            QTest::addRow("%s, let go by an observer", op) << QString::fromLatin1(op) << true;
        }
    }
    void forbiddenAfterRetryRevokesTrust()
    {
        QFETCH(QString, op);
        QFETCH(bool, letGo);

        m_script.answer({{401, {}}, {403, {}}, {200, infoReply}});
        auto phoneClient = client();
        // Kept because phoneClient may be empty after the run. From then on the address is
        // compared with the signal's argument and no longer used to reach the object.
        TransferClient *const answered = phoneClient.get();
        QSignalSpy relayed(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);
        QSignalSpy own(answered, &TransferClient::trustRevoked);
        // The context object of the connection below. The notifications object lives on after the
        // test, while the slot refers to a local variable; the observer is destroyed before
        // phoneClient and takes the connection with it.
        QObject observer;
        if (letGo)
            connect(&TransferClientNotifications::instance(),
                    &TransferClientNotifications::trustRevoked, &observer,
                    [&phoneClient] { phoneClient.reset(); });

        QCOMPARE(run(answered, op),
                 QStringLiteral("error: Device removed this computer from paired devices"));
        QCOMPARE(m_phone->requestCount(), 2);
        QCOMPARE(m_phone->handshakeCount(), 2);
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(relayed.first().first().value<TransferClient *>(), answered);
        // An observer that destroys the client does so during the shared notification, before the
        // client's own signal goes out, so that spy counts 0. The shared spy still counts 1,
        // because it was connected before the observer and is called first.
        QCOMPARE(own.count(), letGo ? 0 : 1);
        QCOMPARE(phoneClient == nullptr, letGo);
        QCOMPARE(m_log.messages().filter(QStringLiteral("Rebuilding URLSession")).size(), 1);
    }

    // A silent phone times out (-1001); a cancel, or a rebuild of the
    // sessions, ends the request as cancelled (-999).
    void timeOutVersusCancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<UrlErrorCode>("code");
        QTest::addColumn<UrlErrorReason>("reason");
        // The message expected for the silent request, cut off before its dash; empty means that
        // nothing is logged, as for the heartbeat.
        QTest::addColumn<QString>("logged");

        QTest::newRow("request idle")
            << "idle" << UrlErrorCode::timedOut << UrlErrorReason::idleTimeout << "GET exception";
        QTest::newRow("request limit") << "limit" << UrlErrorCode::timedOut
                                       << UrlErrorReason::requestTimeout << "GET exception";
        QTest::newRow("heartbeat limit")
            << "heartbeat" << UrlErrorCode::timedOut << UrlErrorReason::idleTimeout << "";
        QTest::newRow("cancel") << "cancel" << UrlErrorCode::cancelled
                                << UrlErrorReason::userCancelled << "GET exception";
        QTest::newRow("rebuild") << "rebuild" << UrlErrorCode::cancelled
                                 << UrlErrorReason::sessionClosed << "GET exception";
    }
    void timeOutVersusCancel()
    {
        QFETCH(QString, how);
        QFETCH(UrlErrorCode, code);
        QFETCH(UrlErrorReason, reason);
        QFETCH(QString, logged);

        // A row shortens the one limit it is about and leaves the others at their defaults, so it
        // is clear which of them ended the request.
        TransferClient::Timeouts timeouts;
        if (how == QLatin1String("idle"))
            timeouts.requestIdle = 300ms;
        if (how == QLatin1String("limit"))
            timeouts.requestLimit = 300ms;
        if (how == QLatin1String("heartbeat"))
            timeouts.heartbeatLimit = 1000ms;
        auto phoneClient = client(std::nullopt, timeouts);
        // The idle limit also bounds connecting: a first request opens the
        // connection, so the silent one is timed only by the phone's silence.
        m_script.answer({{200, infoReply}, {0, {}}});
        QCOMPARE(run(phoneClient.get(), QStringLiteral("info")), QStringLiteral("Pixel"));
        // Forgets the first, answered request, so the comparison below starts with the silent one.
        m_log.clear();

        CancellationSource source;
        std::shared_ptr<std::optional<TransferClient::Result<TransferClient::FileListResponse>>>
            listed;
        std::shared_ptr<std::optional<TransferClient::Result<TransferClient::DeviceInfo>>> beat;
        // One of the two pointers is set and the other stays null; the code below relies on that
        // to tell which operation ran. The token goes to the listing alone, as the cancel row uses
        // that operation.
        if (how == QLatin1String("heartbeat"))
            beat = start(phoneClient->heartbeat());
        else
            listed = start(phoneClient->listFiles(QStringLiteral("/sdcard"), source.token()));
        // Waits until the phone has the second request. A cancel or a rebuild before that would
        // hit a request not yet sent and test something else.
        QTRY_COMPARE(m_phone->requestCount(), 2);
        if (how == QLatin1String("cancel"))
            source.cancel();
        if (how == QLatin1String("rebuild"))
            phoneClient->rebuildSessions();

        // Checks the pointer first and the optional behind it second: the pointer is there from
        // the start, the result only when the task has ended. The lambda is evaluated again and
        // again while the event loop runs.
        const auto done = [&] { return (listed && *listed) || (beat && *beat); };
        QTRY_VERIFY_WITH_TIMEOUT(done(), 20000);
        const ClientError error = listed ? (*listed)->error() : (*beat)->error();
        QVERIFY(error.urlError());
        QCOMPARE(error.urlError()->code(), code);
        if (how != QLatin1String("heartbeat")) // its idle and whole limits are the same
            QCOMPARE(error.urlError()->reason(), reason);
        // The text depends on the code alone, so an idle limit and a whole-request limit read the
        // same to the user and differ in reason().
        QCOMPARE(error.description(), UrlError::describe(code));
        QStringList expectedLog;
        // The rebuild is logged first, because it is what ends the request; the exception of that
        // request follows.
        if (how == QLatin1String("rebuild"))
            expectedLog.append(QStringLiteral("Rebuilding URLSession"));
        if (!logged.isEmpty())
            expectedLog.append(logged);
        QStringList messages = m_log.messages();
        // Keeps what stands before the dash, so "Rebuilding URLSession — forcing a fresh mTLS
        // handshake" becomes "Rebuilding URLSession". The wording after the dash is not under test
        // here.
        for (QString &message : messages)
            message = message.section(QStringLiteral(" —"), 0, 0);
        QCOMPARE(messages, expectedLog);

        // The client stays usable.
        m_script.answer({{200, infoReply}});
        QCOMPARE(run(phoneClient.get(), QStringLiteral("info")), QStringLiteral("Pixel"));
    }

    // Replies that do not decode fail the operation with the field named.
    void undecodableReplies_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<DecodeError::Kind>("kind");
        QTest::addColumn<QString>("field");

        using K = DecodeError::Kind;
        QTest::newRow("info without alias")
            << "info" << QByteArray(R"({"deviceModel":"P8"})") << K::missingField << "alias";
        QTest::newRow("heartbeat with textual trust")
            << "heartbeat" << QByteArray(R"({"alias":"a","deviceModel":"m","trusted":"yes"})")
            << K::wrongType << "trusted";
        // The field is given as a path into the reply: an array element by its index, as here, and
        // a member of a map by its key, as in "files[a.jpg].exists" below.
        QTest::newRow("entry without lastModified")
            << "list"
            << QByteArray(R"({"path":"/p","entries":[{"name":"a","path":"/p/a","size":1,)"
                          R"("mimeType":"m","isDirectory":false}]})")
            << K::missingField << "entries[0].lastModified";
        QTest::newRow("check-files member without exists")
            << "check" << QByteArray(R"({"files":{"a.jpg":{"size":3}}})") << K::missingField
            << "files[a.jpg].exists";
        QTest::newRow("prepare-upload with numeric session")
            << "prepare" << QByteArray(R"({"sessionId":5,"files":{}})") << K::wrongType
            << "sessionId";
        // An empty body is not JSON at all, while the "[]" of the next row parses but is no
        // object. Neither can name a field, so the column is empty.
        QTest::newRow("mkdir, empty body") << "mkdir" << QByteArray() << K::notJson << "";
        QTest::newRow("info as an array") << "info" << QByteArray("[]") << K::notObject << "";
    }
    void undecodableReplies()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, reply);
        QFETCH(DecodeError::Kind, kind);
        QFETCH(QString, field);

        m_script.answer({{200, reply}});
        auto phoneClient = client();
        const QString outcome = run(phoneClient.get(), op, QStringLiteral("/p"));
        // The expected text is made by DecodeError itself, so the wording may change without
        // touching this table. What is pinned down is the kind, the field and the subject.
        DecodeError expected;
        expected.kind = kind;
        expected.field = field;
        expected.subject = QStringLiteral("The phone's reply");
        QCOMPARE(outcome, QStringLiteral("error: ") + expected.description());
    }

    // A pinned client talks only to the certificate it was pinned to, on
    // every one of its sessions; the phone never sees a request. Each refusal
    // says what happened (not "cancelled") and is told once, naming the client.
    void pinnedClientRefusesAnotherCertificate_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("GET") << "info";
        QTest::newRow("heartbeat session") << "heartbeat";
        QTest::newRow("listing") << "list";
        QTest::newRow("POST") << "check";
        QTest::newRow("thumbnail") << "thumbnail";
        QTest::newRow("delete") << "delete";
        QTest::newRow("download") << "download";
        QTest::newRow("upload session") << "upload";
    }
    void pinnedClientRefusesAnotherCertificate()
    {
        QFETCH(QString, op);
        m_script.answer({{200, infoReply}});
        // The pins are fingerprints of identities made for this test, so neither client is pinned
        // to the certificate the phone presents.
        auto pinned = client(TestCertificates::makeIdentity().fingerprint);
        auto bystander = client(TestCertificates::makeIdentity().fingerprint);
        QVERIFY(pinned->isPinned());
        QSignalSpy relayed(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::pinMismatchDetected);
        QSignalSpy own(pinned.get(), &TransferClient::pinMismatchDetected);
        QSignalSpy other(bystander.get(), &TransferClient::pinMismatchDetected);
        QSignalSpy revoked(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);

        QCOMPARE(run(pinned.get(), op, QStringLiteral("/p")),
                 QStringLiteral("error: The phone's certificate has changed: it is not the one "
                                "this computer paired with."));
        // The refusal falls in the handshake, before anything is sent. A path or a body that
        // reached the phone would show up as a request here.
        QCOMPARE(m_phone->requestCount(), 0);
        QVERIFY(pinned->tlsDelegate()->didDetectFingerprintMismatch());
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(relayed.first().first().value<TransferClient *>(), pinned.get());
        QCOMPARE(own.count(), 1);
        QCOMPARE(other.count(), 0);
        QCOMPARE(revoked.count(), 0);

        // Still a -999 for the layer, but never taken for the caller's own cancel.
        const auto info = TestSupport::runTask(pinned->getInfo());
        QVERIFY(info && !info->ok());
        QVERIFY(info->error().isPinMismatch());
        QVERIFY(info->error().isCancelled());
        QVERIFY(!info->error().isOwnCancel());

        // A client with the phone's real fingerprint gets through and adds no notification. The
        // count of 2 below is the first operation and the getInfo() after it.
        auto right = client(m_phone->fingerprint());
        QCOMPARE(run(right.get(), QStringLiteral("info")), QStringLiteral("Pixel"));
        QCOMPARE(relayed.count(), 2);
    }

    // Each information reply carries the fingerprint of its own handshake: a
    // phone that changes its certificate shows the new one on the next
    // connection, not a value left from an earlier request.
    void infoReportsTheFingerprintOfItsOwnHandshake()
    {
        m_script.answer({{200, infoReply}});
        // Left without a pin, because a pinned client would refuse the certificate that the phone
        // changes to.
        auto observing = client();
        const QString first = m_phone->fingerprint();
        const auto before = TestSupport::runTask(observing->getInfo());
        QVERIFY(before && before->ok());
        QCOMPARE((*before)->serverFingerprint, first);

        m_phone->setIdentity(TestCertificates::makeIdentity(QStringLiteral("Other Phone")));
        // Ends the open connection. Without this the next request could travel over it, and its
        // handshake was made with the old certificate, so there would be nothing new to report.
        observing->rebuildSessions();
        const auto after = TestSupport::runTask(observing->getInfo());
        QVERIFY(after && after->ok());
        QCOMPARE((*after)->serverFingerprint, m_phone->fingerprint());
        QVERIFY((*after)->serverFingerprint != first);
    }

    // A base URL that forms no URL sends nothing: every operation fails with
    // "Invalid URL", the thumbnail has no image and the beacons return.
    void invalidBaseUrlSendsNothing()
    {
        // The host has a space in it and the port is above 65535, so no request can be made from
        // this text.
        TransferClient broken(QStringLiteral("https://bad host:99999"), std::nullopt, options());
        const QStringList ops{"info",  "heartbeat", "list",   "mkdir",
                              "check", "delete",    "rename", "prepare"};
        for (const QString &op : ops)
            QCOMPARE(run(&broken, op, QStringLiteral("/p")), QStringLiteral("error: Invalid URL"));
        // With no URL to ask, a thumbnail counts as missing and not as failed. An unreachable
        // phone, tested next, does give an error.
        QCOMPARE(run(&broken, QStringLiteral("thumbnail"), QStringLiteral("/p")),
                 QStringLiteral("no image"));
        QCOMPARE(run(&broken, QStringLiteral("uploadEnd")), QStringLiteral("done"));
        QCOMPARE(m_phone->requestCount(), 0);
    }

    // A phone that is gone: the transport's error reaches the caller, the
    // thumbnail included; a beacon only leaves a debug line.
    void unreachablePhone()
    {
        // Made while the phone still runs, because its base URL is read from it. After stop()
        // nothing answers at that address.
        auto phoneClient = client();
        m_phone->stop();
        const auto thumbnail = TestSupport::runTask(phoneClient->fetchThumbnail("/p", 128));
        QVERIFY(thumbnail && !thumbnail->ok());
        QCOMPARE(thumbnail->error().urlError()->code(), UrlErrorCode::cannotConnectToHost);

        QCOMPARE(run(phoneClient.get(), QStringLiteral("uploadEnd")), QStringLiteral("done"));
        // Only the last line is compared, since the thumbnail request before it may have left
        // records too. The whole line is used and not just the message, because the error stands
        // in the context.
        QCOMPARE(m_log.taken().last(), QStringLiteral("upload-session end beacon skipped error=") +
                                           UrlError::describe(UrlErrorCode::cannotConnectToHost));
    }

    // The client against the phone's whole API over a storage folder: the
    // folder operations change what the next listing shows.
    void worksWithThePhonesStorage()
    {
        // Declared in the order folder, phone, API, client, so they go in reverse: the client
        // first, and the folder once nothing serves it any more.
        TempFolder storage;
        storage.write(QStringLiteral("DCIM/a.jpg"), TempFolder::pattern(300));
        storage.write(QStringLiteral("notes.txt"), "hello");
        FakePhone phone;
        FakePhoneApi api(phone, storage.path());
        api.trust(m_computer.fingerprint);
        QVERIFY(phone.start());
        TransferClient pinned(phone.baseUrl(), phone.fingerprint(), options());
        const QString root = api.phoneRoot();
        // Describes a listing as its folder followed by "name size" per entry, with a slash after
        // a folder's name, as in "DCIM/ 0" and "notes.txt 5". A failed listing gives the one word
        // "failed", which matches no expected list.
        const auto names = [&](const std::optional<QString> &folder) {
            const auto listing = TestSupport::runTask(pinned.listFiles(folder));
            if (!listing || !listing->ok())
                return QStringList{QStringLiteral("failed")};
            QStringList result{(*listing)->path};
            for (const TransferClient::FileEntry &entry : (*listing)->entries)
                result.append(entry.name + (entry.isDirectory ? QStringLiteral("/") : QString()) +
                              QLatin1Char(' ') + QString::number(entry.size));
            // Sorts the entries but leaves the folder in front. The order in which the phone lists
            // its files is not part of the test.
            std::sort(result.begin() + 1, result.end());
            return result;
        };

        QCOMPARE(names(std::nullopt), (QStringList{root, "DCIM/ 0", "notes.txt 5"}));
        QCOMPARE(names(root + QStringLiteral("/DCIM")),
                 (QStringList{root + QStringLiteral("/DCIM"), "a.jpg 300"}));

        const QString folder = root + QStringLiteral("/New & odd + folder");
        QVERIFY(TestSupport::runTask(pinned.makeDirectory(folder))->ok());
        QVERIFY(TestSupport::runTask(pinned.renameItem(root + QStringLiteral("/notes.txt"),
                                                       QStringLiteral("b c.txt")))
                    ->ok());
        // Asks for both names after the rename: the new one has the 5 bytes of "hello" and the old
        // one no longer exists, so the file was moved and not copied.
        const auto checked = TestSupport::runTask(
            pinned.checkFiles(root, {QStringLiteral("b c.txt"), QStringLiteral("notes.txt")}));
        QVERIFY(checked && checked->ok());
        QCOMPARE((*checked)->files.value(QStringLiteral("b c.txt")).size, 5);
        QVERIFY(!(*checked)->files.value(QStringLiteral("notes.txt")).exists);
        QVERIFY(TestSupport::runTask(pinned.deleteItem(root + QStringLiteral("/DCIM")))->ok());
        // The capital N sorts before the small b, because strings compare by character code.
        QCOMPARE(names(std::nullopt), (QStringList{root, "New & odd + folder/ 0", "b c.txt 5"}));
    }

    // A phone path holding what separates the parts of a URL reaches the
    // phone as it is, as a listing's folder and as the file of a download.
    void phonePathsArriveIntact_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << "My Photos"
                                << "a b.jpg";
        QTest::newRow("hash") << "Album #1"
                              << "#2.jpg";
        QTest::newRow("question mark") << "Why?"
                                       << "what?x=1.jpg";
        // The file name already looks like an escape: decoded once too often, "50%25.jpg" would
        // arrive as "50%.jpg".
        QTest::newRow("percent") << "100%"
                                 << "50%25.jpg";
        QTest::newRow("plus") << "C++"
                              << "a+b.jpg";
        QTest::newRow("query separators") << "a&b=c;d"
                                          << "e&f=g;h.jpg";
        // Covers letters of two bytes, a sign of three and an emoji of four in UTF-8. In a QString
        // the emoji takes two units, which have to be encoded together.
        QTest::newRow("beyond ASCII") << "Été ✓"
                                      << "naïve 😀.jpg";
        QTest::newRow("all at once") << "x #?%+&=; é"
                                     << " #?%+é.bin";
    }
    void phonePathsArriveIntact()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        TempFolder storage;
        TempFolder local;
        const QByteArray content = TempFolder::pattern(5000, 9);
        storage.write(folder + QLatin1Char('/') + name, content);
        FakePhone phone;
        FakePhoneApi api(phone, storage.path());
        api.trust(m_computer.fingerprint);
        QVERIFY(phone.start());
        TransferClient pinned(phone.baseUrl(), phone.fingerprint(), options());
        const QString folderPath = api.phonePath(folder);

        const auto listing = TestSupport::runTask(pinned.listFiles(folderPath));
        QVERIFY(listing && listing->ok());
        QCOMPARE(api.requests(QStringLiteral("/api/v2/files"))
                     .value(0)
                     .queryValue(QStringLiteral("path")),
                 folderPath);
        QCOMPARE((*listing)->path, folderPath);
        QCOMPARE((*listing)->entries.size(), 1);
        const TransferClient::FileEntry entry = (*listing)->entries.first();
        QCOMPARE(entry.name, name);

        // Uses the path from the listing, so the name makes the whole round trip: from the folder
        // through the phone's reply to the download.
        const auto downloaded = TestSupport::runTask(pinned.downloadFile(
            entry.path, QFile::encodeName(local.path()),
            QFile::encodeName(local.filePath(QStringLiteral("in.part"))), 0, true, nullptr));
        QVERIFY(downloaded && downloaded->ok());
        // A download carries the file in the URL's path, where the listing above used the query.
        // There an unescaped "?" or "#" would cut the name short.
        QCOMPARE(api.requests(QStringLiteral("/api/v2/download/*")).value(0).path,
                 QStringLiteral("/api/v2/download/") + entry.path);
        QCOMPARE(local.read(QStringLiteral("in.part")), content);
    }

    // A hostile phone's listing: an entry is kept only when its path is the
    // folder listed, "/" and its name, and its name is one plain name of at
    // most 255 bytes; the rest are left out with one log line. The folder
    // is the one asked for, or the one the phone names when none was asked.
    void listingKeepsOnlyEntriesOfItsFolder_data()
    {
        const QString dl = QStringLiteral("/storage/emulated/0/Download");
        QTest::addColumn<QString>("asked"); // "" = no folder asked for
        QTest::addColumn<QString>("replyPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("kept");

        // For the rows where the folder asked for and the one in the reply agree. The rows further
        // down that need the two to differ fill in the columns themselves.
        const auto row = [&](const char *title, const QString &name, const QString &path,
                             bool kept) {
            QTest::newRow(title) << dl << dl << name << path << kept;
        };
        row("plain", u"a.txt"_qs, dl + u"/a.txt", true);
        row("shown under another name", u"Trip"_qs, dl + u"/.config", false);
        row("path in a subfolder", u"x"_qs, dl + u"/sub/x", false);
        row("path elsewhere", u"secret.txt"_qs, u"/data/secret.txt"_qs, false);
        // The path is "/storage/emulated/0/Downloada": it begins with the folder's text but lies
        // beside it. Comparing the beginning without the slash would let it in.
        row("path beside the folder", u"a"_qs, dl + u"a", false);
        row("slash in the name", u"a/b"_qs, dl + u"/a/b", false);
        row("dot", u"."_qs, dl + u"/.", false);
        row("dot dot", u".."_qs, dl + u"/..", false);
        row("empty name", QString(), dl + u"/", false);
        row("NUL", QString(u"a"_qs + QChar(0) + u"b"), QString(dl + u"/a" + QChar(0) + u"b"),
            false);
        row("255 bytes", QString(255, u'n'), dl + u'/' + QString(255, u'n'), true);
        row("256 bytes", QString(256, u'n'), dl + u'/' + QString(256, u'n'), false);
        // The limit counts UTF-8 bytes and not characters: 85 letters of three bytes make 255 and
        // pass, while the next row's 128 letters of two bytes make 256 and do not.
        row("85 three-byte letters", QString(85, QChar(0x2713)),
            dl + u'/' + QString(85, QChar(0x2713)), true);
        row("128 two-byte letters", QString(128, QChar(0xe9)),
            dl + u'/' + QString(128, QChar(0xe9)), false);
        // Far over the limit, for the check at the end of the test that a name is not written to
        // the log in full.
        row("eight million characters", QString(8'000'000, u'n'),
            dl + u'/' + QString(8'000'000, u'n'), false);
        // The slash at the end of the folder asked for must not be doubled when entry paths are
        // compared: "/Download/" still matches "/Download/a.txt".
        QTest::newRow("trailing slash asked")
            << QString(dl + u'/') << dl << u"a.txt"_qs << QString(dl + u"/a.txt") << true;
        QTest::newRow("root") << u"/"_qs << u"/"_qs << u"a.txt"_qs << u"/a.txt"_qs << true;
        // The phone's own folder counts only when nothing was asked for.
        QTest::newRow("reply names another folder")
            << dl << u"/data"_qs << u"a.txt"_qs << u"/data/a.txt"_qs << false;
        QTest::newRow("default folder")
            << QString() << dl << u"a.txt"_qs << QString(dl + u"/a.txt") << true;
        QTest::newRow("default folder, path elsewhere")
            << QString() << dl << u"a.txt"_qs << u"/data/a.txt"_qs << false;
    }
    void listingKeepsOnlyEntriesOfItsFolder()
    {
        QFETCH(QString, asked);
        QFETCH(QString, replyPath);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(bool, kept);
        TempFolder storage;
        FakePhone phone;
        FakePhoneApi api(phone, storage.path());
        api.trust(m_computer.fingerprint);
        QVERIFY(phone.start());
        const auto entry = [](const QString &entryName, const QString &entryPath) {
            return QJsonObject{{u"name"_qs, entryName}, {u"path"_qs, entryPath},
                               {u"size"_qs, 1},         {u"mimeType"_qs, u"text/plain"_qs},
                               {u"lastModified"_qs, 0}, {u"isDirectory"_qs, false}};
        };
        // For the root the folder's text is replaced by nothing, since "/" and "/ok.txt" would
        // make "//ok.txt".
        const QString okPath = (replyPath == u"/" ? QString() : replyPath) + u"/ok.txt";
        const QJsonObject reply{
            {u"path"_qs, replyPath},
            {u"entries"_qs, QJsonArray{entry(u"ok.txt"_qs, okPath), entry(name, path)}}};
        api.setListing(asked, QJsonDocument(reply).toJson(QJsonDocument::Compact));
        TransferClient pinned(phone.baseUrl(), phone.fingerprint(), options());

        const auto listing = TestSupport::runTask(
            pinned.listFiles(asked.isEmpty() ? std::nullopt : std::optional<QString>(asked)));
        QVERIFY(listing && listing->ok());
        QStringList names;
        for (const TransferClient::FileEntry &shown : (*listing)->entries)
            names.append(shown.name);
        // The good entry ok.txt is in the folder the reply names, so it stays when that is the
        // folder asked for. Asked for Download and told "/data", the client drops it as well; with
        // a slash at the end of the folder asked for, the beginning still matches and it stays.
        const bool okKept = replyPath == u"/" || asked.isEmpty() || asked.startsWith(replyPath);
        QStringList expected;
        if (okKept)
            expected.append(u"ok.txt"_qs);
        if (kept)
            expected.append(name);
        QCOMPARE(names, expected);
        // The reply holds two entries. A plain name leaves out 0 and logs nothing; one bad name
        // gives count=1; a reply for another folder gives count=2, still in a single line.
        const qsizetype leftOut = 2 - expected.size();
        const QStringList lines = m_log.taken().filter(u"Listing entries left out"_qs);
        QCOMPARE(lines.size(), leftOut > 0 ? 1 : 0);
        if (leftOut > 0) {
            QVERIFY2(lines.first().contains(u"count="_qs + QString::number(leftOut)),
                     qPrintable(lines.first()));
            // A name of megabytes is not copied into the log whole.
            QVERIFY(lines.first().size() < 1000);
        }
    }

    // Letting the client go ends its requests; the operations return
    // cancelled without touching it.
    void destroyingTheClientEndsItsRequests()
    {
        m_script.answer({{0, {}}});
        auto phoneClient = client();
        auto listed = start(phoneClient->listFiles(std::nullopt));
        // The beacon returns no value and start() needs one to store, hence the coroutine around
        // it that returns true. The client is passed as a parameter, which is copied into the
        // coroutine frame; a capture would sit in the lambda object, which is gone after this
        // statement.
        auto beacon = start([](TransferClient *client) -> QCoro::Task<bool> {
            co_await BatchBeacons::endDownloadSession(*client, true);
            co_return true;
        }(phoneClient.get()));
        // Both requests have to be with the phone before the client goes, so that its destruction
        // ends requests that are truly under way.
        QTRY_COMPARE(m_phone->requestCount(), 2);
        phoneClient.reset();
        QTRY_VERIFY(*listed && *beacon);
        // Counts as the caller's own cancel, unlike a refused certificate, which is cancelled too
        // but not the caller's doing.
        QVERIFY((*listed)->error().isOwnCancel());
    }
};

// The .moc file is included below because a class with Q_OBJECT is declared in this source file
// and not in a header, so its generated code has to be compiled after the class in the same unit.
PD_TEST_MAIN(TestTransferClient)
#include "tst_transferclient.moc"
