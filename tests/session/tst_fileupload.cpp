/*
 * Runs the client's upload call against a fake phone that stores files in a temporary folder, and
 * checks three sides: the result as text, the requests the phone recorded, and the files it holds.
 * A test writes a local file, has the phone admit it for a session id and token, then uploads with
 * that ticket. Faults and canned answers are set on the phone after admission and before the
 * upload they are meant for. Fixture and client are rebuilt for each test and data row, so request
 * counts start at zero.
 */
#include "session/client/transferclient.h"
#include "session/client/transferclientnotifications.h"

#include "corotest.h"
#include "phonetransferfixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Progress pairs as the upload reported them.
struct ProgressLog
{
    // Entry i here belongs to entry i of `totals`; the callback appends to both at once.
    QList<qint64> sent;
    QList<qint64> totals;
    // The returned callback captures `this`, so the log must stay alive and in place until the
    // upload is over.
    TransferClient::UploadProgress callback()
    {
        return [this](qint64 bytes, qint64 total) {
            sent.append(bytes);
            totals.append(total);
        };
    }
};

// What one admitted upload needs.
struct Ticket
{
    // Both strings stay empty when the admission fails.
    QString sessionId;
    QString token;
};

// The headers the client sets, in the order sent (Content-Length is the
// HTTP layer's, wherever it puts it).
QList<QByteArray> headerNames(const FakePhoneRequest &request)
{
    QList<QByteArray> names;
    for (const auto &[name, value] : request.headers) {
        // The match is exact about case, so a differently spelled header drops out of the list and
        // the comparison fails.
        if (name.startsWith("X-") || name == "Content-Type")
            names.append(name);
    }
    return names;
}

} // namespace

class TestFileUpload : public QObject
{
    Q_OBJECT

private:
    // Declared before the client, so that even without cleanup() the client would be destroyed
    // first.
    std::unique_ptr<PhoneTransferFixture> m_fixture;
    std::unique_ptr<TransferClient> m_client;

    // Admits `name` of `size` bytes on the phone, as the upload batch does.
    Ticket admit(const QString &name, qint64 size)
    {
        // The id "file-1" ties the steps together: it is the key of the token in the answer and
        // the default `fileId` of upload().
        const QList<TransferClient::UploadFileDescription> files{
            {QStringLiteral("file-1"), name, size, QStringLiteral("application/octet-stream")}};
        const auto reply = TestSupport::runTask(m_client->prepareUpload(files));
        // QVERIFY cannot be used in a function that returns a value, so a failed admission gives
        // an empty ticket and shows up in the caller's own checks.
        if (!reply || !reply->ok())
            return {};
        const PhoneApi::PrepareUploadResponse &answer = reply->value();
        return {answer.sessionId,
                answer.files.value(QStringLiteral("file-1")).token.value_or(QString())};
    }
    // Returns the outcome as text: "ok", an error such as "http 409" or "refused", or "hung" if
    // none came in time. An absent `folder` leaves the choice to the phone, and `resumeFrom` 0
    // sends the whole file.
    QString upload(const QString &localFile, const Ticket &ticket, std::optional<QString> folder,
                   qint64 resumeFrom, ProgressLog *progress = nullptr,
                   const QString &fileId = QStringLiteral("file-1"))
    {
        auto task = m_client->uploadFileWithProgress(
            QFile::encodeName(localFile), ticket.sessionId, fileId, ticket.token, std::move(folder),
            resumeFrom, progress ? progress->callback() : nullptr);
        // Waiting here until the task ends is what lets callers pass a ProgressLog from their own
        // stack.
        const auto result = TestSupport::runTask(std::move(task), 30000);
        return result ? outcomeText(*result) : QStringLiteral("hung");
    }
    // The folder as the phone names it, for the request; the tests reach the same folder on disk
    // as "Uploads" below the storage.
    QString phoneFolder() const { return m_fixture->api->phonePath(QStringLiteral("Uploads")); }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each data row too, so a row never sees another row's files,
        // faults or requests.
        m_fixture = std::make_unique<PhoneTransferFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        m_client = m_fixture->client();
        // phoneFolder() names this folder, and most uploads here go into it.
        QVERIFY(QDir(m_fixture->storage.path()).mkpath(QStringLiteral("Uploads")));
    }

    void cleanup()
    {
        // Reverse order of init(): the client goes while the phone it talks to is still running.
        m_client.reset();
        m_fixture->stop();
        m_fixture.reset();
    }

    // The file arrives whole, with the headers the phone expects, and
    // progress that only rises and ends at the file's size.
    void arrivesByteIdentical_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<QString>("folder"); // below the storage
        // 10485763 bytes, three past a round size, so the last block read or sent cannot be a full
        // one.
        QTest::newRow("several MiB") << qint64(10 * 1024 * 1024 + 3) << true << "Uploads";
        QTest::newRow("small") << qint64(1000) << true << "Uploads";
        // Even an empty file must report progress once: with no report the final check would read
        // -1 instead of 0.
        QTest::newRow("empty") << qint64(0) << true << "Uploads";
        QTest::newRow("folder name beyond ASCII") << qint64(70000) << true << "Été 2024 ✓";
        // No header is sent here; "Download" is only where the test then looks for the file.
        QTest::newRow("no folder: the phone's default") << qint64(70000) << false << "Download";
    }

    void arrivesByteIdentical()
    {
        QFETCH(qint64, size);
        QFETCH(bool, withFolder);
        QFETCH(QString, folder);

        QVERIFY(QDir(m_fixture->storage.path()).mkpath(folder));
        const QByteArray content = TempFolder::pattern(size, 9);
        const QString local = m_fixture->local.write(QStringLiteral("photo.jpg"), content);
        const Ticket ticket = admit(QStringLiteral("photo.jpg"), size);
        ProgressLog progress;
        // The absent value is not the same as an empty path: it must leave X-Destination-Dir out
        // altogether.
        const std::optional<QString> destination =
            withFolder ? std::optional<QString>(m_fixture->api->phonePath(folder)) : std::nullopt;
        QCOMPARE(upload(local, ticket, destination, 0, &progress), QStringLiteral("ok"));

        // Looked up under the final name, so a leftover ".part" would not pass.
        QCOMPARE(PhoneTransferFixture::fileSha256(
                     m_fixture->storage.filePath(folder + QStringLiteral("/photo.jpg"))),
                 PhoneTransferFixture::sha256(content));
        const FakePhoneRequest request =
            m_fixture->api->requests(QStringLiteral("/api/v2/upload")).value(0);
        QList<QByteArray> expected{"X-Session-Id", "X-File-Id", "X-Token", "Content-Type"};
        if (withFolder)
            expected.append("X-Destination-Dir");
        // Compares the whole list in order, so a repeated or extra header fails too, such as
        // X-Resume-Offset on an upload that starts at 0.
        QCOMPARE(headerNames(request), expected);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(request.header("Content-Length"), QByteArray::number(size));
        if (withFolder)
            QCOMPARE(request.header("X-Destination-Dir"), destination->toUtf8());
        // Equal neighbours pass: progress may repeat a value but may not fall.
        QVERIFY(std::is_sorted(progress.sent.cbegin(), progress.sent.cend()));
        // The default of -1 also makes an empty log fail, which keeps the check of the totals
        // below from passing on nothing.
        QCOMPARE(progress.sent.value(progress.sent.size() - 1, -1), size);
        QVERIFY(std::all_of(progress.totals.cbegin(), progress.totals.cend(),
                            [size](qint64 total) { return total == size; }));
    }

    // Only the tail past the phone's ".part" is sent, and the phone's file
    // ends up whole.
    void resumesFromThePhonesOffset_data()
    {
        QTest::addColumn<qint64>("offset");
        // With 300000 bytes in all, the three rows send 299999, 150000 and 1 byte.
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("half") << qint64(150000);
        QTest::newRow("last byte missing") << qint64(299999);
    }

    void resumesFromThePhonesOffset()
    {
        QFETCH(qint64, offset);

        const qint64 size = 300000;
        const QByteArray content = TempFolder::pattern(size, 11);
        const QString local = m_fixture->local.write(QStringLiteral("clip.mov"), content);
        // Puts the phone in the state an interrupted upload leaves: the first `offset` bytes under
        // the ".part" name.
        m_fixture->storage.write(QStringLiteral("Uploads/clip.mov.part"), content.left(offset));
        const Ticket ticket = admit(QStringLiteral("clip.mov"), size);
        ProgressLog progress;
        QCOMPARE(upload(local, ticket, phoneFolder(), offset, &progress), QStringLiteral("ok"));

        QCOMPARE(m_fixture->storage.read(QStringLiteral("Uploads/clip.mov")), content);
        const FakePhoneRequest request =
            m_fixture->api->requests(QStringLiteral("/api/v2/upload")).value(0);
        // Skips the session, file id, token and content type, which come first; the resume offset
        // must follow the folder.
        QCOMPARE(headerNames(request).mid(4),
                 (QList<QByteArray>{"X-Destination-Dir", "X-Resume-Offset"}));
        QCOMPARE(request.header("X-Resume-Offset"), QByteArray::number(offset));
        // The length covers the tail only: for offset 299999 it is 1.
        QCOMPARE(request.header("Content-Length"), QByteArray::number(size - offset));
        QVERIFY(!progress.sent.isEmpty());
        // Progress counts from the start of the file, not of this request, so it begins at the
        // offset or later and ends at the full size.
        QVERIFY(progress.sent.first() >= offset);
        QCOMPARE(progress.sent.last(), size);
        QCOMPARE(progress.totals.last(), size);
    }

    // A connection cut mid-body fails the upload; the phone keeps what it
    // got, and a second call from there completes the file.
    void droppedConnectionResumesFromThePhonesPart()
    {
        const qint64 size = 3 * 1024 * 1024 + 17;
        const QByteArray content = TempFolder::pattern(size, 13);
        const QString local = m_fixture->local.write(QStringLiteral("big.bin"), content);
        const Ticket ticket = admit(QStringLiteral("big.bin"), size);
        // The cut comes after 1048581 of 3145745 bytes, well inside the body.
        m_fixture->api->dropNext(QStringLiteral("/api/v2/upload"), 1024 * 1024 + 5);

        const QString failed = upload(local, ticket, phoneFolder(), 0);
        // Only the start of the text is compared; the whole text is printed if it differs.
        QVERIFY2(failed.startsWith(QLatin1String("url -1005")), qPrintable(failed));
        const QByteArray kept = m_fixture->storage.read(QStringLiteral("Uploads/big.bin.part"));
        QCOMPARE(kept, content.left(1024 * 1024 + 5));

        // The same ticket serves again, without a new admission, and the offset is what the phone
        // really kept. The remaining 2097164 bytes complete the file.
        QCOMPARE(upload(local, ticket, phoneFolder(), kept.size()), QStringLiteral("ok"));
        QCOMPARE(PhoneTransferFixture::fileSha256(
                     m_fixture->storage.filePath(QStringLiteral("Uploads/big.bin"))),
                 PhoneTransferFixture::sha256(content));
    }

    // A header value that could end its line is refused before anything is
    // opened or sent.
    void controlCharactersAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileId");
        // Sent as it is, this value would end its line and start a second X-Token header.
        QTest::newRow("CR LF in the folder") << "/storage/emulated/0/Uploads\r\nX-Token: forged"
                                             << "file-1";
        QTest::newRow("LF in the folder") << "/storage/emulated/0/Up\nloads"
                                          << "file-1";
        QTest::newRow("CR in the file id") << "/storage/emulated/0/Uploads"
                                           << "file-1\r";
    }

    void controlCharactersAreRefusedBeforeSending()
    {
        QFETCH(QString, folder);
        QFETCH(QString, fileId);

        const QString local = m_fixture->local.write(QStringLiteral("a.txt"), "hello");
        const Ticket ticket = admit(QStringLiteral("a.txt"), 5);
        // The ticket is real and the file exists, so the header value is the only reason left to
        // refuse.
        QCOMPARE(upload(local, ticket, folder, 0, nullptr, fileId), QStringLiteral("refused"));
        // The admission went to another path and is not counted here.
        QCOMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/upload")), 0);
    }

    // Only 200 is success; nothing is repeated.
    void statusesOtherThan200Fail_data()
    {
        QTest::addColumn<int>("status");
        // 201 and 204 count as success in HTTP, yet the upload must report them as failures.
        QTest::newRow("201") << 201;
        QTest::newRow("204") << 204;
        QTest::newRow("401: no retry") << 401;
        QTest::newRow("409: the phone is busy") << 409;
    }

    void statusesOtherThan200Fail()
    {
        QFETCH(int, status);

        const QString local = m_fixture->local.write(QStringLiteral("a.txt"), "hello");
        const Ticket ticket = admit(QStringLiteral("a.txt"), 5);
        m_fixture->api->answerNext(QStringLiteral("/api/v2/upload"), status);
        QCOMPARE(upload(local, ticket, phoneFolder(), 0),
                 QStringLiteral("http ") + QString::number(status));
        // A count of 1 shows that the client did not try again by itself, not even after a 401.
        QCOMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/upload")), 1);
    }

    // A 403: the phone no longer trusts this computer. The upload says so,
    // as every other request does, and is not repeated.
    void forbiddenUploadRevokesTrust()
    {
        const QString local = m_fixture->local.write(QStringLiteral("a.txt"), "hello");
        const Ticket ticket = admit(QStringLiteral("a.txt"), 5);
        m_fixture->api->answerNext(QStringLiteral("/api/v2/upload"), 403);
        // The spies must exist before the upload starts, as they record only what is emitted from
        // then on.
        QSignalSpy relayed(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);
        QSignalSpy own(m_client.get(), &TransferClient::trustRevoked);

        // Called directly rather than through upload(), because the error object itself is
        // examined and not just its text.
        auto task = m_client->uploadFileWithProgress(QFile::encodeName(local), ticket.sessionId,
                                                     QStringLiteral("file-1"), ticket.token,
                                                     phoneFolder(), 0, nullptr);
        const auto result = TestSupport::runTask(std::move(task), 30000);
        QVERIFY(result && !result->ok());
        QVERIFY(result->error().isTrustRevoked());
        QCOMPARE(relayed.count(), 1);
        // The shared notifier serves more than one client, so the signal carries the client it
        // came from.
        QCOMPARE(relayed.first().first().value<TransferClient *>(), m_client.get());
        QCOMPARE(own.count(), 1);
        QCOMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/upload")), 1);
    }

    // A cancel ends the running upload at once; no progress follows it.
    void cancelEndsTheRunningUpload()
    {
        const qint64 size = 8 * 1024 * 1024;
        const QString local =
            m_fixture->local.write(QStringLiteral("big.bin"), TempFolder::pattern(size, 2));
        const Ticket ticket = admit(QStringLiteral("big.bin"), size);
        FakePhoneFault stall;
        // The phone stops after 64 KiB of 8 MiB, so the upload cannot finish before the cancel.
        stall.stallAfterBytes = 64 * 1024;
        m_fixture->api->addFault(QStringLiteral("/api/v2/upload"), stall);

        CancellationSource source;
        ProgressLog progress;
        // Shared with the callback, so that the place for the result lives as long as either side
        // needs it.
        auto outcome = std::make_shared<std::optional<QString>>();
        QCoro::connect(m_client->uploadFileWithProgress(
                           QFile::encodeName(local), ticket.sessionId, QStringLiteral("file-1"),
                           ticket.token, phoneFolder(), 0, progress.callback(), source.token()),
                       this, [outcome](const TransferClient::Result<void> &result) {
                           outcome->emplace(outcomeText(result));
                       });
        // Waits until the phone has the request, so that the cancel meets a running upload and not
        // one still to start.
        QTRY_COMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/upload")), 1);
        source.cancel();
        // Taken right after the cancel with no turn of the event loop in between, so a later
        // report would change the count.
        const qsizetype reportsAtCancel = progress.sent.size();
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(**outcome, QStringLiteral("url -999 cancelled by the caller"));
        QCOMPARE(progress.sent.size(), reportsAtCancel);
        // With no report at all the default 0 is compared, which also passes: progress before the
        // cancel is not required.
        QVERIFY(progress.sent.value(reportsAtCancel - 1, 0) < size);
    }

    // A file that is not there fails before any request.
    void missingFileFailsBeforeSending()
    {
        // Admission only describes the file, so it works for one that was never written; the
        // failure must come from opening it.
        const Ticket ticket = admit(QStringLiteral("gone.txt"), 5);
        QCOMPARE(
            upload(m_fixture->local.filePath(QStringLiteral("gone.txt")), ticket, phoneFolder(), 0),
            QStringLiteral("url -3001 file error"));
        QCOMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/upload")), 0);
    }
};

PD_TEST_MAIN(TestFileUpload)
#include "tst_fileupload.moc"
