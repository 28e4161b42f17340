// A phone that stops accepting this computer in the middle of a batch: it
// withdraws its trust (403), or something else answers at its address with
// another certificate. The batch must stop at the first refusal, fail what
// is left with a text that says why, send nothing more (no further file, no
// end beacon) and refuse the retry.

#include "everybatch.h"
#include "faultrig.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QTest>
#include <QTimer>

using Status = TransferItem::Status;

class TestTrustLoss : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void batchStopsAtTheFirstRefusal_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("withdrawn"); // else: another certificate
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("requestsAfter");

        const QString untrusted = QStringLiteral(
            "The phone no longer trusts this computer. Pair with it again to continue.");
        const QString impostor = QStringLiteral(
            "The phone's certificate has changed: it is not the one this computer paired with.");
        // A withdrawn trust is learnt from one refused request; another
        // certificate from a handshake that never becomes a request.
        QTest::newRow("download, trust withdrawn") << false << true << untrusted << 1;
        QTest::newRow("download, another certificate") << false << false << impostor << 0;
        QTest::newRow("upload, trust withdrawn") << true << true << untrusted << 1;
        QTest::newRow("upload, another certificate") << true << false << impostor << 0;
    }

    void batchStopsAtTheFirstRefusal()
    {
        QFETCH(bool, upload);
        QFETCH(bool, withdrawn);
        QFETCH(QString, why);
        QFETCH(int, requestsAfter);

        FaultRig rig;
        QVERIFY(rig.isValid());
        DirectTransferService &service = rig.service();
        const QStringList names{"1.bin", "2.bin", "3.bin", "4.bin"};
        QList<TransferClient::FileEntry> entries;
        QList<QByteArray> localPaths;
        for (int i = 0; i < names.size(); ++i) {
            const QByteArray content = TempFolder::pattern(30000, quint32(i + 1));
            if (upload)
                localPaths.append(QFile::encodeName(
                    rig.local().write(QStringLiteral("src/") + names[i], content)));
            else
                entries.append(rig.phoneFile(QStringLiteral("DCIM/") + names[i], content));
        }

        int requestsAtRefusal = -1;
        QObject watcher;
        connectEveryBatch(service, &watcher, &TransferBatch::itemChanged, [&](int index) {
            if (index != 0 || requestsAtRefusal >= 0 ||
                service.batch().items().value(0).status != Status::completed)
                return;
            if (withdrawn)
                rig.api().withdrawTrust();
            else {
                // Another device answers at the phone's address.
                rig.phone().setIdentity(TestCertificates::makeIdentity(QStringLiteral("Impostor")));
                rig.phone().dropConnections();
            }
            requestsAtRefusal = rig.api().requestCount();
        });
        if (upload)
            service.startUpload(localPaths, rig.phoneUploadFolder(), rig.client());
        else
            service.startDownload(entries, rig.api().phonePath(QStringLiteral("DCIM")),
                                  rig.destination(), rig.client());
        QVERIFY(rig.waitUntilIdle());

        QVERIFY(requestsAtRefusal >= 0);
        QStringList states;
        for (const TransferItem &item : service.batch().items())
            states.append(item.fileName + u':' + item.error.value_or(QStringLiteral("-")));
        QCOMPARE(states, (QStringList{"1.bin:-", "2.bin:" + why, "3.bin:" + why, "4.bin:" + why}));
        QCOMPARE(service.batch().failedCount(), 3);
        // Nothing after the refusal: no further file, no end beacon. (A
        // question about the next file may have been asked beside the
        // first upload, before the refusal.)
        QCOMPARE(rig.api().requestCount() - requestsAtRefusal, requestsAfter);
        for (const FakePhoneBeacon &beacon : rig.api().beacons())
            QVERIFY2(!beacon.kind.endsWith(u"/end"), qPrintable(beacon.kind));

        // Pairing again comes first: the retry sends nothing.
        service.retryFailed();
        QVERIFY(!service.isTransferring());
        QVERIFY(rig.waitUntilIdle());
        QCOMPARE(rig.api().requestCount() - requestsAtRefusal, requestsAfter);
        QCOMPARE(service.batch().failedCount(), 3);
    }

    void windowGoingAfterARefusalSendsNothingMore_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    // The window closes while the stopped batch winds down: the batch still
    // sends the phone nothing more, not even its end beacon.
    void windowGoingAfterARefusalSendsNothingMore()
    {
        QFETCH(bool, upload);

        FaultRig rig;
        QVERIFY(rig.isValid());
        DirectTransferService::Options options;
        options.transferLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        options.fileOpsLog = options.transferLog;
        auto service = std::make_unique<DirectTransferService>(options);
        QList<TransferClient::FileEntry> entries;
        QList<QByteArray> localPaths;
        for (const QString &name : {QStringLiteral("1.bin"), QStringLiteral("2.bin")}) {
            const QByteArray content = TempFolder::pattern(30000, 7);
            if (upload)
                localPaths.append(
                    QFile::encodeName(rig.local().write(QStringLiteral("src/") + name, content)));
            else
                entries.append(rig.phoneFile(QStringLiteral("DCIM/") + name, content));
        }

        int requestsAtRefusal = -1;
        bool ended = false;
        QObject watcher;
        connectEveryBatch(*service, &watcher, &TransferBatch::itemChanged, [&](int index) {
            const Status status = service->batch().items().value(index).status;
            if (index == 0 && status == Status::completed && requestsAtRefusal < 0) {
                rig.api().withdrawTrust();
                requestsAtRefusal = rig.api().requestCount();
            }
            // The window goes once the run has stopped, before it ends.
            if (index == 1 && status == Status::failed) {
                QObject::connect(&service->batch(), &QObject::destroyed, [&ended] { ended = true; });
                QTimer::singleShot(0, &watcher, [&service] { service.reset(); });
            }
        });
        if (upload)
            service->startUpload(localPaths, rig.phoneUploadFolder(), rig.client());
        else
            service->startDownload(entries, rig.api().phonePath(QStringLiteral("DCIM")),
                                   rig.destination(), rig.client());
        QTRY_VERIFY_WITH_TIMEOUT(!service, 20000);
        // The batch lives until its run has wound down.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);

        QCOMPARE(rig.api().requestCount() - requestsAtRefusal, 1);
        for (const FakePhoneBeacon &beacon : rig.api().beacons())
            QVERIFY2(!beacon.kind.endsWith(u"/end"), qPrintable(beacon.kind));
    }
};

PD_TEST_MAIN(TestTrustLoss)
#include "tst_trustloss.moc"
