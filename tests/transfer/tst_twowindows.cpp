#include "transfer/directtransferservice.h"

#include "platform/files/localtransferfile.h"

#include "phonefixture.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

namespace {

constexpr qint64 chunkSize = 4194304;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList itemStates(const DirectTransferService &service)
{
    QStringList states;
    for (const TransferItem &item : service.batch().items())
        states.append(item.fileName + u':' + TransferItem::statusText(item.status) +
                      (item.error ? u':' + *item.error : QString()));
    return states;
}

// A window of its own has a client of its own, trusted by the same phone: a
// cancel there rebuilds only that client's sessions.
std::shared_ptr<TransferClient> clientOfAnotherWindow(PhoneFixture &fixture)
{
    const Ssl::TlsIdentity identity = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    fixture.api().trust(identity.fingerprint);
    TransferClient::Options options;
    options.identity = [identity] { return identity; };
    const LogFunction quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.networkLog = quiet;
    options.securityLog = quiet;
    return std::make_shared<TransferClient>(fixture.client()->baseURL(), std::nullopt, options);
}

} // namespace

// Two windows (two engines) copy the same phone file into the same folder.
// The one that began writes the file; the other writes, cuts and renames
// nothing, whether it runs on or is cancelled.
class TestTwoWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondWindowLeavesThePartialFileAlone_data()
    {
        QTest::addColumn<bool>("cancelSecond");
        // The partial file's mark kept in the records, not on the file.
        QTest::addColumn<bool>("withoutAttributes");
        QTest::newRow("second runs on") << false << false;
        QTest::newRow("second cancelled part-way") << true << false;
        QTest::newRow("no extended attributes, second runs on") << false << true;
    }

    void secondWindowLeavesThePartialFileAlone()
    {
        QFETCH(bool, cancelSecond);
        QFETCH(bool, withoutAttributes);
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        LocalTransferFile::setAttributesUnsupported(withoutAttributes);
        const auto restore =
            qScopeGuard([] { LocalTransferFile::setAttributesUnsupported(false); });
        const QByteArray big = TempFolder::pattern(chunkSize + 240000, 5);
        const QList<TransferClient::FileEntry> entries = {
            fixture.phoneFile(QStringLiteral("big.bin"), big)};
        // The first window's first chunk passes, its second trickles in; a
        // request of the second window would go silent until cancelled.
        const QString route = QStringLiteral("/api/v2/download/*");
        fixture.api().addFault(route, FakePhoneFault{});
        FakePhoneFault trickle;
        trickle.trickleBytes = 8000;
        trickle.trickleDelayMs = 40;
        fixture.api().addFault(route, trickle);
        if (cancelSecond) {
            FakePhoneFault stall;
            stall.stallAfterBytes = 1000;
            fixture.api().addFault(route, stall);
        }

        DirectTransferService &first = fixture.service();
        first.startDownload(entries, fixture.phoneRoot(), fixture.destination(), fixture.client());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.api().requestCount(route), 2, 20000);
        QVERIFY(first.isTransferring());

        DirectTransferService second;
        second.startDownload(entries, fixture.phoneRoot(), fixture.destination(),
                             clientOfAnotherWindow(fixture));
        if (cancelSecond) {
            QTRY_VERIFY_WITH_TIMEOUT(
                !second.isTransferring() || fixture.api().requestCount(route) >= 3, 20000);
            second.cancelTransfer();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!second.isTransferring(), 20000);
        if (!cancelSecond) {
            QCOMPARE(itemStates(second),
                     QStringList{"big.bin:failed:Being copied by another window"});
        }
        QVERIFY(first.isTransferring());

        QVERIFY(fixture.waitUntilIdle());
        QCOMPARE(itemStates(first), QStringList{"big.bin:completed"});
        QVERIFY(readFile(fixture.destinationFile("big.bin")) == big);
        QCOMPARE(fixture.local().files(), QStringList{"dest/big.bin"});
        // The second window never asked the phone for a byte.
        QCOMPARE(fixture.api().requestCount(route), 2);
    }

    // Once the writer is done with it, a partial file it left is anyone's to
    // continue: the lock ends with the writer's descriptor.
    void partialFileOfAStoppedWriterIsContinued()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const QByteArray big = TempFolder::pattern(chunkSize + 5000, 6);
        const QList<TransferClient::FileEntry> entries = {
            fixture.phoneFile(QStringLiteral("big.bin"), big)};
        const QString route = QStringLiteral("/api/v2/download/*");
        fixture.api().addFault(route, FakePhoneFault{});
        FakePhoneFault drop;
        drop.dropAfterBytes = 1000;
        fixture.api().addFault(route, drop);

        DirectTransferService first;
        first.startDownload(entries, fixture.phoneRoot(), fixture.destination(), fixture.client());
        QTRY_VERIFY_WITH_TIMEOUT(!first.isTransferring(), 20000);
        QCOMPARE(first.batch().items().first().status, TransferItem::Status::failed);

        DirectTransferService &second = fixture.service();
        second.startDownload(entries, fixture.phoneRoot(), fixture.destination(), fixture.client());
        QVERIFY(fixture.waitUntilIdle());
        QCOMPARE(fixture.itemStates(), QStringList{"big.bin:completed"});
        QVERIFY(fixture.logMessages().contains("Resuming from .part"));
        QVERIFY(readFile(fixture.destinationFile("big.bin")) == big);
    }
};

PD_TEST_MAIN(TestTwoWindows)
#include "tst_twowindows.moc"
