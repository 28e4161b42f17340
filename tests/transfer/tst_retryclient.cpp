// Which client a retry runs on once the window's connection follows it: the
// phone comes back at another address and the connection gets a new client
// for it; the retry then runs there, not on the client its batch was given.
// Without a connected client, or with another phone's, nothing is retried.

#include "transfer/directtransferservice.h"

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "session/connection/connectionstate.h"

#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcertificates.h"
#include "testcomputer.h"
#include "testenvironment.h"

#include <QJsonValue>
#include <QTest>

#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using Status = TransferItem::Status;

namespace {

LogFunction quiet()
{
    return [](LogLevel, const QString &, const std::optional<LogContext> &) {};
}

// A window's connection and transfer engine on an application state of the
// test's own, and phones on 127.0.0.1 that serve one storage folder: the
// same phone, each time it comes back, or another one.
class RetryRig
{
public:
    struct Phone
    {
        explicit Phone(Ssl::TlsIdentity identity)
            : server(std::move(identity))
        {
        }
        FakePhone server;
        std::unique_ptr<FakePhoneApi> api;
    };

    RetryRig()
    {
        certificates = TestComputer::certificates(folder);
        trustStore = TestComputer::trustStore(folder);
        appState =
            std::make_unique<AppState>(TestComputer::appStateOptions(*certificates, *trustStore));

        connection = std::make_unique<ConnectionState>(TestComputer::connectionOptions(folder, 1h));
        connection->setAppState(appState.get());

        DirectTransferService::Options serviceOptions;
        serviceOptions.transferLog = [log = m_log](LogLevel, const QString &message,
                                                   const std::optional<LogContext> &) {
            std::lock_guard lock(log->mutex);
            log->messages.append(message);
        };
        serviceOptions.fileOpsLog = quiet();
        serviceOptions.uploadRecordsFolder = folder.filePath(QStringLiteral("uploads"));
        service = std::make_unique<DirectTransferService>(serviceOptions);
        service->setConnection(connection.get());
    }

    ~RetryRig()
    {
        service.reset();
        connection.reset();
        for (const std::unique_ptr<Phone> &phone : phones)
            phone->api->pairing().shutdown();
        phones.clear();
    }

    // A phone with that certificate (a new one when none is given), started
    // and trusting this computer; nullptr when it did not start.
    Phone *startPhone(std::optional<Ssl::TlsIdentity> identity = std::nullopt)
    {
        auto phone =
            std::make_unique<Phone>(identity ? *identity : TestCertificates::makeIdentity());
        phone->api = std::make_unique<FakePhoneApi>(phone->server, storage.path());
        phone->api->trust(certificates->ownFingerprint());
        if (!phone->server.start())
            return nullptr;
        phones.push_back(std::move(phone));
        return phones.back().get();
    }

    // Trusts the phone and connects to it; true once the connection's client
    // is a new one for it.
    bool connectTo(const Phone &phone)
    {
        TrustStore::TrustedDevice trusted;
        trusted.deviceId = QStringLiteral("id-") + phone.server.fingerprint().left(8);
        trusted.alias = QStringLiteral("Test Phone");
        trusted.fingerprint = phone.server.fingerprint();
        trusted.platform = QStringLiteral("android");
        trusted.pairedAt = QDateTime::currentDateTimeUtc();
        trusted.lastSeen = trusted.pairedAt;
        if (!trustStore->isTrusted(trusted.fingerprint))
            trustStore->add(trusted);

        MulticastService::DiscoveredDevice device;
        device.alias = trusted.alias;
        device.deviceModel = QStringLiteral("Pixel 8");
        device.platform = QStringLiteral("android");
        device.fingerprint = phone.server.fingerprint();
        device.address = QStringLiteral("127.0.0.1");
        device.port = phone.server.port();
        const std::shared_ptr<TransferClient> before = connection->transferClient();
        connection->connect(device);
        return QTest::qWaitFor(
            [&] {
                return connection->isConnected() && connection->transferClient() != before &&
                       connection->connectedDevice()->port == phone.server.port();
            },
            10000);
    }

    TransferClient::FileEntry phoneFile(const Phone &phone, const QString &relative,
                                        const QByteArray &content)
    {
        storage.write(relative, content);
        TransferClient::FileEntry entry;
        entry.name = relative.section(u'/', -1);
        entry.path = phone.api->phonePath(relative);
        entry.size = content.size();
        return entry;
    }

    // Downloads `files` over the connection's client; true once the batch
    // has ended with the first file failed (the phone answers it with 500)
    // and the others completed.
    bool downloadFailingFirst(const Phone &phone, const QList<TransferClient::FileEntry> &files)
    {
        phone.api->answerNext(QStringLiteral("/api/v2/download/*"), 500);
        service->startDownload(files, phone.api->phoneRoot(), destination.path(),
                               connection->transferClient());
        if (!waitUntilIdle())
            return false;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (service->batch().items()[i].status != (i == 0 ? Status::failed : Status::completed))
                return false;
        }
        return true;
    }

    bool waitUntilIdle()
    {
        return QTest::qWaitFor([this] { return !service->isTransferring(); }, 20000);
    }

    QStringList logMessages() const
    {
        std::lock_guard lock(m_log->mutex);
        return m_log->messages;
    }

    static int retryRequests(const Phone &phone)
    {
        return phone.api->requestCount(QStringLiteral("/api/v2/download*"));
    }

private:
    struct Log
    {
        std::mutex mutex;
        QStringList messages;
    };
    std::shared_ptr<Log> m_log = std::make_shared<Log>();

public:
    TempFolder folder;
    TempFolder storage;
    TempFolder destination;
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    std::unique_ptr<AppState> appState;
    std::vector<std::unique_ptr<Phone>> phones;
    std::unique_ptr<ConnectionState> connection;
    std::unique_ptr<DirectTransferService> service;
};

} // namespace

class TestRetryClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The phone went away and came back at another port with the same
    // certificate; the connection made a new client for it. The retry
    // fetches the failed file from there, continuing nothing it should not.
    void retryRunsOnTheConnectionsNewClient()
    {
        RetryRig rig;
        RetryRig::Phone *before = rig.startPhone();
        QVERIFY(before);
        QVERIFY(rig.connectTo(*before));
        const QByteArray content = TempFolder::pattern(300000, 1);
        const QList<TransferClient::FileEntry> files{
            rig.phoneFile(*before, QStringLiteral("a.bin"), content),
            rig.phoneFile(*before, QStringLiteral("b.bin"), "beta")};
        QVERIFY(rig.downloadFailingFirst(*before, files));
        const std::shared_ptr<TransferClient> batchClient = rig.connection->transferClient();

        before->server.stop();
        RetryRig::Phone *after = rig.startPhone(before->server.identity());
        QVERIFY(after);
        QVERIFY(rig.connectTo(*after));
        QVERIFY(rig.connection->transferClient() != batchClient);

        rig.service->retryFailed();
        QVERIFY(rig.service->isTransferring());
        QVERIFY(rig.waitUntilIdle());

        QCOMPARE(rig.service->batch().items()[0].status, Status::completed);
        QCOMPARE(rig.destination.read(QStringLiteral("a.bin")), content);
        QVERIFY(!rig.logMessages().contains(QStringLiteral("Retry download failed")));
        // The phone's log: the retry's beacons and its one file arrived
        // over the new client's connections.
        const QList<FakePhoneRequest> fetches =
            after->api->requests(QStringLiteral("/api/v2/download/*"));
        QCOMPARE(fetches.size(), 1);
        QVERIFY(fetches.first().path.endsWith(QStringLiteral("/a.bin")));
        QCOMPARE(fetches.first().clientFingerprint, rig.certificates->ownFingerprint());
        QList<QString> beacons;
        for (const FakePhoneBeacon &beacon : after->api->beacons())
            beacons.append(beacon.kind);
        QCOMPARE(beacons, (QList<QString>{QStringLiteral("download-session"),
                                          QStringLiteral("download-session/end")}));
        QCOMPARE(after->api->beacons().constLast().body.value(QStringLiteral("completed")),
                 QJsonValue(true));
    }

    void refusedWithoutTheBatchsPhone_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("log");
        QTest::newRow("disconnected")
            << QStringLiteral("none") << QStringLiteral("retryFailed — no captured client context");
        QTest::newRow("another phone connected")
            << QStringLiteral("another phone")
            << QStringLiteral("retryFailed — the connected phone is not the batch's");
    }

    // Without a connected client there is nothing to retry on; another
    // phone's client would fetch that phone's files under these names.
    // Either way the items stay as they are and no phone is asked anything.
    void refusedWithoutTheBatchsPhone()
    {
        QFETCH(QString, connection);
        QFETCH(QString, log);
        RetryRig rig;
        RetryRig::Phone *phone = rig.startPhone();
        QVERIFY(phone);
        QVERIFY(rig.connectTo(*phone));
        const QList<TransferClient::FileEntry> files{
            rig.phoneFile(*phone, QStringLiteral("a.bin"), "alpha"),
            rig.phoneFile(*phone, QStringLiteral("b.bin"), "beta")};
        QVERIFY(rig.downloadFailingFirst(*phone, files));
        const QList<TransferItem> items = rig.service->batch().items();
        const auto retries = [&rig] {
            return rig.logMessages().filter(QStringLiteral("Retrying ")).size();
        };
        const qsizetype retried = retries();

        RetryRig::Phone *other = nullptr;
        if (connection == QLatin1String("another phone")) {
            other = rig.startPhone();
            QVERIFY(other);
            QVERIFY(rig.connectTo(*other));
        } else {
            rig.connection->disconnect();
        }
        const int asked = RetryRig::retryRequests(*phone);

        rig.service->retryFailed();

        QCOMPARE(rig.logMessages().constLast(), log);
        QVERIFY(!rig.service->isTransferring());
        QCOMPARE(retries(), retried);
        QCOMPARE(rig.service->batch().items(), items);
        QCOMPARE(RetryRig::retryRequests(*phone), asked);
        if (other)
            QCOMPARE(RetryRig::retryRequests(*other), 0);
    }
};

PD_TEST_MAIN(TestRetryClient)
#include "tst_retryclient.moc"
