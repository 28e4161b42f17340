// The fake phone's API, checked with plain HTTPS requests: the client tests
// lean on it, so what it serves must be right on its own.

#include "platform/http/httpsession.h"

#include "acceptingtlspolicy.h"
#include "corotest.h"
#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Slashes are kept so that the path still reads as a path, while other reserved characters are
// escaped: "big file.bin" becomes "big%20file.bin".
QByteArray encoded(const QString &phonePath)
{
    return QUrl::toPercentEncoding(phonePath, "/");
}

// A failed request or a body that is no JSON object gives an empty object, and lookups in it yield
// their defaults. Where that default could hide a missing field, the tests pass toBool the
// opposite of the value they expect.
QJsonObject json(const HttpResult &result)
{
    return result.ok() ? QJsonDocument::fromJson(result.response().body).object() : QJsonObject();
}

} // namespace

// Each test talks over HTTPS to a phone of its own that lives in the same process. init builds the
// phone, its storage and a client with a new certificate, so trust, uploads and pairing state
// never carry over from one test or data row to the next.
class TestFakePhoneApi : public QObject
{
    Q_OBJECT

private:
    // The folder behind the phone's storage. Tests write to it directly to set a scene and read it
    // to see what a request really did.
    std::unique_ptr<TempFolder> m_storage;
    std::unique_ptr<FakePhone> m_phone;
    std::unique_ptr<FakePhoneApi> m_api;
    std::unique_ptr<HttpSession> m_session;
    // The name under which the phone knows this client: the fingerprint of the certificate that
    // m_session presents.
    QString m_clientFingerprint;

    // Blocks until the reply is there while the event loop keeps running, which the phone needs as
    // well, since it serves from the same process. Giving up is turned into an ordinary failed
    // result, so callers have a single way to check for failure.
    HttpResult send(HttpRequest request)
    {
        std::optional<HttpResult> result =
            TestSupport::runTask(m_session->send(std::move(request)));
        if (!result)
            return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                            QStringLiteral("the test gave up waiting"));
        return std::move(*result);
    }
    // `target` must already be percent-encoded. An empty `range` sends no Range header at all,
    // which asks for the whole file.
    HttpResult get(const QByteArray &target, const QByteArray &range = {})
    {
        HttpRequest request = HttpRequest::get(m_phone->url(QString::fromLatin1(target)));
        if (!range.isEmpty())
            request.setHeader("Range", range);
        return send(std::move(request));
    }
    HttpResult post(const QByteArray &target, const QJsonObject &body)
    {
        return send(HttpRequest::post(
            m_phone->url(QString::fromLatin1(target)), "application/json",
            HttpRequestBody::fromBytes(QJsonDocument(body).toJson(QJsonDocument::Compact))));
    }
    // `offset` is used twice: the body starts at that byte of the local file, and the header tells
    // the phone where to continue. The two must agree or the joined file would be damaged. At 0
    // the header is left out, which makes it a new upload.
    HttpResult upload(const QString &sessionId, const QString &token, const QString &folder,
                      const QString &file, qint64 offset)
    {
        HttpRequest request =
            HttpRequest::post(m_phone->url(QStringLiteral("/api/v2/upload")),
                              "application/octet-stream", HttpRequestBody::fromFile(file, offset));
        request.setHeader("X-Session-Id", sessionId.toUtf8());
        // Has to match the key under which the file was announced in prepare-upload.
        request.setHeader("X-File-Id", "file-0");
        request.setHeader("X-Token", token.toUtf8());
        request.setHeader("X-Destination-Dir", folder.toUtf8());
        if (offset > 0)
            request.setHeader("X-Resume-Offset", QByteArray::number(offset));
        return send(std::move(request));
    }
    // Returns the "files" object of the reply, keyed by the names asked for. If the request fails
    // it is empty and every file looks absent, so a check for absence is best paired with one for
    // presence.
    QJsonObject checkFiles(const QString &basePath, const QStringList &names)
    {
        return json(post("/api/v2/check-files",
                         {{QStringLiteral("basePath"), basePath},
                          {QStringLiteral("relativePaths"), QJsonArray::fromStringList(names)}}))
            .value(QStringLiteral("files"))
            .toObject();
    }

private Q_SLOTS:
    void init()
    {
        m_storage = std::make_unique<TempFolder>();
        m_phone = std::make_unique<FakePhone>();
        // Attached before the phone starts, so the first request already finds the API in place.
        m_api = std::make_unique<FakePhoneApi>(*m_phone, m_storage->path());
        QString error;
        QVERIFY2(m_phone->start(&error), qPrintable(error));
        Ssl::TlsIdentity identity = TestCertificates::makeIdentity(QStringLiteral("Computer"));
        // Copied out now, because the identity is moved into the TLS policy below.
        m_clientFingerprint = identity.fingerprint;
        HttpSession::Config config;
        config.tls = std::make_shared<AcceptingTlsPolicy>(std::move(identity));
        config.connectTimeout = 10s;
        config.idleTimeout = 20s;
        m_session = std::make_unique<HttpSession>(config);
    }

    void cleanup()
    {
        // Taken down in reverse order of creation: the client goes before the phone it talks to,
        // the API before the phone it was built on, and the storage folder after its last user.
        m_session.reset();
        m_api.reset();
        m_phone.reset();
        m_storage.reset();
    }

    void listingShowsFoldersFirstWithPhonePaths()
    {
        // Without trust the listing would be refused with 403.
        m_api->trust(m_clientFingerprint);
        m_storage->write(QStringLiteral("DCIM/b.jpg"), "jpeg");
        m_storage->write(QStringLiteral("DCIM/A note.txt"), "hello");
        QVERIFY(QDir(m_storage->path()).mkpath(QStringLiteral("DCIM/Sub")));

        const QString folder = m_api->phonePath(QStringLiteral("DCIM"));
        const HttpResult result = get("/api/v2/files?path=" + encoded(folder));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 200);
        const QJsonObject reply = json(result);
        QCOMPARE(reply.value("path").toString(), folder);
        const QJsonArray entries = reply.value("entries").toArray();
        QStringList names;
        for (const QJsonValue &entry : entries)
            names.append(entry.toObject().value("name").toString());
        // "Sub" would come last by name alone; it leads because folders go before files.
        QCOMPARE(names, (QStringList{"Sub", "A note.txt", "b.jpg"}));
        const QJsonObject jpeg = entries.at(2).toObject();
        QCOMPARE(jpeg.value("path").toString(), folder + "/b.jpg");
        // The four bytes of the text "jpeg". As that is no real picture, the MIME type checked
        // next must come from the file name.
        QCOMPARE(jpeg.value("size").toInteger(), 4);
        QCOMPARE(jpeg.value("mimeType").toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(jpeg.value("isDirectory").toBool(), false);
        QVERIFY(jpeg.value("lastModified").toInteger() > 0);
        QCOMPARE(entries.at(0).toObject().value("isDirectory").toBool(), true);

        // Without a path the phone lists its default folder and says which.
        QCOMPARE(json(get("/api/v2/files")).value("path").toString(), m_api->phoneRoot());
    }

    void downloadHonoursRange()
    {
        m_api->trust(m_clientFingerprint);
        // Five bytes past 3 MiB, so the length is no multiple of a round block size and a lost
        // tail would show.
        const QByteArray content = TempFolder::pattern(3 * 1024 * 1024 + 5);
        m_storage->write(QStringLiteral("Download/big file.bin"), content);
        const QByteArray target =
            "/api/v2/download/" +
            encoded(m_api->phonePath(QStringLiteral("Download/big file.bin")));

        // Both ends of a range are inclusive: 1048576 to 2097151 is exactly 1048576 bytes, the
        // second MiB of the file.
        const HttpResult piece = get(target, "bytes=1048576-2097151");
        QVERIFY(piece.ok());
        QCOMPARE(piece.response().status, 206);
        QCOMPARE(piece.response().header("Content-Range"),
                 "bytes 1048576-2097151/" + QByteArray::number(content.size()));
        QCOMPARE(piece.response().body, content.mid(1048576, 1048576));

        // The same target without a range must answer 200 with everything, not 206.
        const HttpResult whole = get(target);
        QCOMPARE(whole.response().status, 200);
        QCOMPARE(whole.response().body, content);
    }

    // Goes through a whole upload in order: announce the file, get a token, fail in three ways,
    // then resume. The order matters, because the resume builds on the bytes that the broken
    // attempt left behind, and the list of uploads is checked by index at the end.
    void uploadFillsThePartFileAndResumesIt()
    {
        m_api->trust(m_clientFingerprint);
        const QByteArray content = TempFolder::pattern(2 * 1024 * 1024 + 3, 7);
        // A folder apart from the phone's storage, so the local file cannot be taken for the
        // uploaded one.
        TempFolder computer;
        const QString file = computer.write(QStringLiteral("photo.jpg"), content);
        const QString folder = m_api->phonePath(QStringLiteral("Download"));
        QVERIFY(QDir(m_storage->path()).mkpath(QStringLiteral("Download")));

        // Announces one file under the id "file-0", the id that upload() sends. The reply gives a
        // session id and a token for each accepted file, and the uploads below send both.
        const QJsonObject admitted = json(post(
            "/api/v2/prepare-upload",
            {{"files",
              QJsonObject{{"file-0", QJsonObject{{"fileName", "photo.jpg"},
                                                 {"size", content.size()},
                                                 {"mimeType", "application/octet-stream"}}}}}}));
        const QString sessionId = admitted.value("sessionId").toString();
        const QJsonObject ticket = admitted.value("files").toObject().value("file-0").toObject();
        QCOMPARE(ticket.value("status").toString(), QStringLiteral("accepted"));
        const QString token = ticket.value("token").toString();
        QVERIFY(!token.isEmpty());

        QCOMPARE(
            upload(sessionId, QStringLiteral("not the token"), folder, file, 0).response().status,
            400);
        // The prepared answer serves one request only; the upload after it reaches the real
        // handler again.
        m_api->answerNext(QStringLiteral("/api/v2/upload"), 409);
        QCOMPARE(upload(sessionId, token, folder, file, 0).response().status, 409);

        // The connection breaks after 1000 bytes: they stay in the ".part" file.
        m_api->dropNext(QStringLiteral("/api/v2/upload"), 1000);
        // A broken connection gives no HTTP status, so the result itself has to be a failure.
        QVERIFY(!upload(sessionId, token, folder, file, 0).ok());
        QJsonObject files = checkFiles(folder, {"photo.jpg", "photo.jpg.part"});
        // The final name must not appear while bytes are missing, or a partial file could pass for
        // a finished one.
        QCOMPARE(files.value("photo.jpg").toObject().value("exists").toBool(), false);
        QCOMPARE(files.value("photo.jpg.part").toObject().value("exists").toBool(), true);
        QCOMPARE(files.value("photo.jpg.part").toObject().value("size").toInteger(), 1000);

        // Continues at 1000, the size just reported for the ".part" file. The remaining 2096155 of
        // 2097155 bytes are sent, and the joined file must equal the original.
        const HttpResult resumed = upload(sessionId, token, folder, file, 1000);
        QVERIFY(resumed.ok());
        QCOMPARE(resumed.response().status, 200);
        QCOMPARE(m_storage->read(QStringLiteral("Download/photo.jpg")), content);
        // Finishing leaves only the final name; the ".part" file is gone.
        QVERIFY(!m_storage->exists(QStringLiteral("Download/photo.jpg.part")));
        files = checkFiles(folder, {"photo.jpg", "photo.jpg.part"});
        QCOMPARE(files.value("photo.jpg").toObject().value("size").toInteger(), content.size());
        QCOMPARE(files.value("photo.jpg.part").toObject().value("exists").toBool(), false);

        const QList<FakePhoneUpload> uploads = m_api->uploads();
        QCOMPARE(uploads.size(), 3); // the injected 409 never reached the upload itself
        // Index 0 is the attempt with the wrong token, 1 the one that broke off and 2 the resumed
        // one.
        QCOMPARE(uploads.at(1).bytesReceived, 1000);
        QCOMPARE(uploads.at(2).resumeOffset, 1000);
        QVERIFY(uploads.at(2).completed);
        QCOMPARE(uploads.at(2).target, folder + "/photo.jpg");
    }

    void trustDecidesWhatAClientMayDo()
    {
        // An untrusted client gets no listing, but /info still answers and tells it that it is not
        // trusted.
        QCOMPARE(get("/api/v2/files").response().status, 403);
        QCOMPARE(json(get("/api/v2/info")).value("trusted").toBool(true), false);

        m_api->trust(m_clientFingerprint);
        QCOMPARE(get("/api/v2/files").response().status, 200);
        QCOMPARE(json(get("/api/v2/info")).value("trusted").toBool(false), true);

        // Withdrawal applies from the next request on, with the same client session still in use.
        m_api->withdrawTrust();
        QCOMPARE(get("/api/v2/files").response().status, 403);
        QCOMPARE(post("/api/v2/upload-session/end", {{"completed", true}}).response().status, 403);
        QCOMPARE(json(get("/api/v2/info")).value("trusted").toBool(true), false);
        // The refused session end must leave no record either.
        QVERIFY(m_api->beacons().isEmpty());
    }

    void pathsOutsideTheStorageAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QJsonObject>("body");

        // Written out because QTest runs a data function before init, when m_api is still null.
        const QByteArray root = "/storage/emulated/0";
        QTest::newRow("listing above the root")
            << QByteArray("GET") << "/api/v2/files?path=" + root + "/.." << QJsonObject();
        QTest::newRow("listing another tree")
            << QByteArray("GET") << QByteArray("/api/v2/files?path=/etc") << QJsonObject();
        // Gives "/storage/emulated/01", which starts with the root's text but is a different
        // folder. A bare prefix comparison would let it through.
        QTest::newRow("a sibling with the root as prefix")
            << QByteArray("GET") << "/api/v2/files?path=" + root + "1" << QJsonObject();
        // The text of this path stays below the root. Only following the link, which the test
        // creates as "out", shows that it leads to the outer folder.
        QTest::newRow("listing through a link leading out")
            << QByteArray("GET") << "/api/v2/files?path=" + root + "/out" << QJsonObject();
        // "%2E%2E" is ".." in escaped form. Download/../../secret steps up from Download to the
        // root and once more beyond it, to the secret, so the path has to be judged after
        // decoding.
        QTest::newRow("download climbing out")
            << QByteArray("GET") << "/api/v2/download/" + root + "/Download/%2E%2E/%2E%2E/secret"
            << QJsonObject();
        // The base path is fine here; it is the relative name that climbs out, so the joined path
        // needs checking.
        QTest::newRow("check-files climbing out")
            << QByteArray("POST") << QByteArray("/api/v2/check-files")
            << QJsonObject{{"basePath", QString::fromLatin1(root)},
                           {"relativePaths", QJsonArray{"../secret"}}};
        QTest::newRow("mkdir outside")
            << QByteArray("POST") << QByteArray("/api/v2/mkdir")
            << QJsonObject{{"path", QString::fromLatin1(root + "/../made")}};
        // The old path is valid and the file exists. The refusal must come from the new name,
        // which has to be a bare name without folders.
        QTest::newRow("rename to a path")
            << QByteArray("POST") << QByteArray("/api/v2/rename")
            << QJsonObject{{"oldPath", QString::fromLatin1(root + "/Download/a.txt")},
                           {"newName", "../../a.txt"}};
        // The root is inside the storage, so this row needs a rule of its own: it may be listed
        // but not deleted.
        QTest::newRow("deleting the root")
            << QByteArray("POST") << "/api/v2/delete?path=" + root << QJsonObject();
    }

    // Sets up a second phone, since the storage must sit inside a folder the test controls. The
    // client session from init is used again, so its fingerprint has to be trusted on this phone
    // too.
    void pathsOutsideTheStorageAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QJsonObject, body);
        // The storage is a folder inside an outer one holding a secret.
        TempFolder outer;
        outer.write(QStringLiteral("secret"), "secret");
        outer.write(QStringLiteral("storage/Download/a.txt"), "a");
        // The link "storage/out" points back at the outer folder, where the secret is.
        QVERIFY(QFile::link(outer.path(), outer.filePath(QStringLiteral("storage/out"))));
        // Declared after the outer folder and before the API, so destruction runs API, phone,
        // folder.
        FakePhone phone;
        FakePhoneApi api(phone, outer.filePath(QStringLiteral("storage")));
        // With trust granted, a refusal can only be about the path: 400 is expected below, where
        // an untrusted client would get 403.
        api.trust(m_clientFingerprint);
        QVERIFY(phone.start());

        HttpRequest request = HttpRequest::get(phone.url(QString::fromLatin1(target)));
        if (method == "POST")
            request = HttpRequest::post(
                phone.url(QString::fromLatin1(target)), "application/json",
                HttpRequestBody::fromBytes(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        const HttpResult result = send(std::move(request));
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, 400);
        // Covers the content of the file and its name alike, as a listing that got out would show
        // the name.
        QVERIFY(!result.response().body.contains("secret"));
        // The note is still in its place, so neither the rename nor the delete took effect.
        QCOMPARE(outer.files(), (QStringList{"secret", "storage/Download/a.txt"}));
        // Checked separately because files() does not list folders, so a folder made by mkdir
        // would go unseen there.
        QVERIFY(!outer.exists(QStringLiteral("made")));
    }

    void pairingWithTheRightCodeTrustsTheClient()
    {
        // The code itself, against a value worked out by hand.
        QCOMPARE(fakePhonePairingCode("AA:BB:CC", "01:23:45"), QStringLiteral("221448"));
        // Swapping the fingerprints gives the same code, so phone and computer can each work it
        // out without agreeing on who comes first.
        QCOMPARE(fakePhonePairingCode("01:23:45", "AA:BB:CC"), QStringLiteral("221448"));

        const QJsonObject hello{{"fingerprint", m_clientFingerprint},
                                {"alias", "Computer"},
                                {"deviceModel", "PC"},
                                {"platform", "macos"},
                                {"deviceId", "id"}};
        const QJsonObject pending = json(post("/api/v2/pair-request", hello));
        QCOMPARE(pending.value("status").toString(), QStringLiteral("pending"));
        const QString code = fakePhonePairingCode(m_phone->fingerprint(), m_clientFingerprint);
        // The phone's reply must carry the same code that this side derives from the two
        // fingerprints.
        QCOMPARE(pending.value("pin").toString(), code);
        QCOMPARE(pending.value("expiresIn").toInt(), FakePhonePairing::defaultExpiresIn);

        QJsonObject confirm = hello;
        // Makes sure the code is wrong even in the rare case that the right one is "000000".
        confirm.insert("pin", code == "000000" ? "000001" : "000000");
        const QJsonObject wrong = json(post("/api/v2/pair-confirm", confirm));
        QCOMPARE(wrong.value("status").toString(), QStringLiteral("invalid_pin"));
        // A wrong code uses up one attempt but keeps the pairing open, so the right code can still
        // succeed below.
        QCOMPARE(wrong.value("remainingAttempts").toInt(),
                 FakePhonePairing::defaultMaxAttempts - 1);
        QVERIFY(!m_api->isTrusted(m_clientFingerprint));

        // insert replaces the value under an existing key, so the wrong code is gone.
        confirm.insert("pin", code);
        const QJsonObject paired = json(post("/api/v2/pair-confirm", confirm));
        QCOMPARE(paired.value("status").toString(), QStringLiteral("paired"));
        QCOMPARE(paired.value("fingerprint").toString(), m_phone->fingerprint());
        QVERIFY(m_api->isTrusted(m_clientFingerprint));
        QCOMPARE(json(get("/api/v2/info")).value("trusted").toBool(false), true);
        // Once trusted, a client that asks again is told so and no new pairing is opened.
        QCOMPARE(json(post("/api/v2/pair-request", hello)).value("status").toString(),
                 QStringLiteral("already_paired"));
    }

    // "httpStatus" and "status" both describe the reply to the final confirm. The phone's own
    // refusals still come with HTTP 200, so a client has to read the status field to learn the
    // outcome.
    void pairingOutcomesFollowTheScript_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("trusted");

        QTest::newRow("user approves later") << "hold" << 200 << "paired" << true;
        QTest::newRow("user rejects") << "reject" << 200 << "rejected" << false;
        QTest::newRow("code expired") << "expire" << 200 << "expired" << false;
        QTest::newRow("computer cancelled") << "cancel" << 200 << "expired" << false;
        QTest::newRow("locked out after a wrong code") << "lockout" << 200 << "locked_out" << false;
        QTest::newRow("body names another computer")
            << "impostor" << 200 << "wrong_device" << false;
        QTest::newRow("canned reply") << "canned" << 500 << "rejected" << false;
    }

    // Every scenario ends by confirming with the right code. Whatever goes wrong is therefore due
    // to the step scripted before it, not to the code.
    void pairingOutcomesFollowTheScript()
    {
        QFETCH(QString, scenario);
        QFETCH(int, httpStatus);
        QFETCH(QString, status);
        QFETCH(bool, trusted);
        FakePhonePairing &pairing = m_api->pairing();
        const QJsonObject hello{{"fingerprint", m_clientFingerprint}, {"platform", "macos"}};
        QCOMPARE(json(post("/api/v2/pair-request", hello)).value("status").toString(),
                 QStringLiteral("pending"));
        QJsonObject confirm = hello;
        confirm.insert("pin", m_api->pairingCode(m_clientFingerprint));

        if (scenario == "reject")
            pairing.setDecision(FakePhonePairingDecision::reject);
        if (scenario == "expire")
            pairing.expire();
        // The cancel goes through the API, as a computer would send it. The confirm that follows
        // then finds no open pairing and gets "expired".
        if (scenario == "cancel") {
            QCOMPARE(post("/api/v2/pair-cancel", {}).response().status, 200);
            QCOMPARE(pairing.cancels(), QStringList{m_clientFingerprint});
        }
        if (scenario == "lockout") {
            // With a single attempt allowed, the wrong "x" locks the pairing, and the right code
            // sent afterwards is refused as well.
            pairing.setMaxAttempts(1);
            QJsonObject wrong = confirm;
            wrong.insert("pin", "x");
            QCOMPARE(json(post("/api/v2/pair-confirm", wrong)).value("status").toString(),
                     QStringLiteral("locked_out"));
        }
        // The fingerprint in the body no longer matches that of the certificate used for the
        // connection, which the phone must notice.
        if (scenario == "impostor")
            confirm.insert("fingerprint", "AA:BB");
        // The queued reply is sent in place of the real answer, so even the right code brings no
        // trust.
        if (scenario == "canned")
            pairing.queueConfirmReply(500, {{"status", "rejected"}});

        // Starts out as a failure, so a reply that never arrives is caught by the ok() check
        // below.
        HttpResult result = UrlError(UrlErrorCode::unknown, UrlErrorReason::transport, {});
        if (scenario == "hold") {
            // The phone asks its user; the confirm waits for the answer.
            pairing.setDecision(FakePhonePairingDecision::hold);
            // Sent without the post() helper, which would block until the reply arrives; this
            // reply comes only after approve(), further down.
            QCoro::Task<HttpResult> waiting = m_session->send(HttpRequest::post(
                m_phone->url(QStringLiteral("/api/v2/pair-confirm")), "application/json",
                HttpRequestBody::fromBytes(QJsonDocument(confirm).toJson())));
            // Keeps the event loop running until the phone holds the request. Approving sooner
            // would find no confirm waiting.
            QTRY_COMPARE(pairing.heldCount(), 1);
            // A held confirm must not grant trust yet, although its code is right.
            QVERIFY(!m_api->isTrusted(m_clientFingerprint));
            pairing.approve();
            // If the wait gives up, value_or keeps the initial failure and the test fails at ok().
            result = TestSupport::runTask(std::move(waiting)).value_or(result);
        } else {
            result = post("/api/v2/pair-confirm", confirm);
        }
        QVERIFY(result.ok());
        QCOMPARE(result.response().status, httpStatus);
        QCOMPARE(json(result).value("status").toString(), status);
        QCOMPARE(m_api->isTrusted(m_clientFingerprint), trusted);
    }
};

PD_TEST_MAIN(TestFakePhoneApi)
#include "tst_fakephoneapi.moc"
