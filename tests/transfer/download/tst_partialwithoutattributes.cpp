// Downloads into a folder whose file system keeps no extended attributes
// (FAT and exFAT media, some network shares, ramfs): the partial file's mark
// lives in the program's records instead, with the same guarantees as the
// mark on the file. Run against the platform's seam and, where this test may
// mount one, a real ramfs.

#include "transfer/directtransferservice.h"

#include "platform/files/localtransferfile.h"
#include "transfer/batch/transferfailure.h"
#include "transfer/download/partialdownload.h"
#include "transfer/records/partialdownloadrecords.h"

#include "partialplace.h"
#include "phonefixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr qint64 chunkSize = 4194304;
const QString downloadRoute = QStringLiteral("/api/v2/download/*");

// Mounts made here stay in a mount namespace of this process's own: none
// shows outside it or outlives it. That needs root (or CAP_SYS_ADMIN) and a
// process of one thread, hence before main(). Empty when it worked.
const QString mountProblem = []() -> QString {
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no mount namespace of its own: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts would show outside: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}();

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList recordFiles()
{
    return QDir(PartialDownloadRecords::defaultDirectory()).entryList(QDir::Files | QDir::Hidden);
}

// The download's folder as one on a file system that keeps no extended
// attributes: through the platform's seam, or a ramfs mounted over it.
class WithoutAttributes
{
public:
    ~WithoutAttributes()
    {
        if (!m_mountPoint.isEmpty())
            ::umount2(m_mountPoint.constData(), MNT_DETACH);
        LocalTransferFile::setAttributesUnsupported(false);
    }

    // Empty when done; otherwise why not.
    QString setUp(const QString &kind, const QString &folder)
    {
        if (kind != u"ramfs") {
            LocalTransferFile::setAttributesUnsupported(true);
            return {};
        }
        if (!mountProblem.isEmpty())
            return mountProblem;
        const QByteArray path = QFile::encodeName(folder);
        if (::mount("ramfs", path.constData(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return QStringLiteral("cannot mount a ramfs: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        m_mountPoint = path;
        return {};
    }

private:
    QByteArray m_mountPoint;
};

} // namespace

class TestPartialWithoutAttributes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QDir(PartialDownloadRecords::defaultDirectory()).removeRecursively(); }

    void interruptedCopyIsContinued_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("cancel"); // else the phone drops the connection mid-body

        QTest::newRow("no attributes, cancelled") << "seam" << true;
        QTest::newRow("no attributes, phone dropped") << "seam" << false;
        QTest::newRow("ramfs, cancelled") << "ramfs" << true;
        QTest::newRow("ramfs, phone dropped") << "ramfs" << false;
    }

    // A cancel or a lost phone leaves the partial file, and the next copy
    // (a new batch after a cancel, the retry after a failure) continues it
    // from its length; once complete, its record goes.
    void interruptedCopyIsContinued()
    {
        QFETCH(QString, fileSystem);
        QFETCH(bool, cancel);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        WithoutAttributes attributes;
        if (const QString problem = attributes.setUp(fileSystem, fixture.destination());
            !problem.isEmpty())
            QSKIP(qPrintable(problem));
        if (fileSystem == u"ramfs") {
            // What the row is about: the file system refuses the mark.
            const QString probe = fixture.local().write(QStringLiteral("dest/probe"), "x");
            QCOMPARE(::setxattr(QFile::encodeName(probe).constData(),
                                PartialDownload::attributeName, "1", 1, 0),
                     -1);
            QCOMPARE(errno, ENOTSUP);
            QVERIFY(QFile::remove(probe));
        }
        const QByteArray big = TempFolder::pattern(chunkSize + 5000, 3);
        const auto entry = fixture.phoneFile(QStringLiteral("big.bin"), big);
        // The first chunk passes; the second stops part way.
        fixture.api().addFault(downloadRoute, FakePhoneFault{});
        FakePhoneFault cut;
        (cancel ? cut.stallAfterBytes : cut.dropAfterBytes) = 1000;
        fixture.api().addFault(downloadRoute, cut);

        DirectTransferService &service = fixture.service();
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        if (cancel) {
            QTRY_COMPARE_WITH_TIMEOUT(service.batch().items().first().bytesTransferred, chunkSize,
                                      20000);
            QTRY_COMPARE_WITH_TIMEOUT(fixture.api().requestCount(downloadRoute), 2, 10000);
            service.cancelTransfer();
            QTRY_VERIFY_WITH_TIMEOUT(
                fixture.logMessages().contains("Download loop ended, gen mismatch"), 20000);
        } else {
            QVERIFY(fixture.waitUntilIdle());
            QCOMPARE(service.batch().items().first().status, TransferItem::Status::failed);
        }
        QCOMPARE(fixture.local().files(), QStringList{"dest/big.bin.part"});
        const qint64 kept = QFileInfo(fixture.destinationFile("big.bin.part")).size();
        QVERIFY(kept >= chunkSize);
        QCOMPARE(recordFiles().size(), 1);

        const int before = fixture.api().requestCount(downloadRoute);
        if (cancel)
            service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                                  fixture.client());
        else
            service.retryFailed();
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(fixture.itemStates(), QStringList{"big.bin:completed"});
        QVERIFY(readFile(fixture.destinationFile("big.bin")) == big);
        QCOMPARE(fixture.local().files(), QStringList{"dest/big.bin"});
        const QList<FakePhoneRequest> requests = fixture.api().requests(downloadRoute);
        QCOMPARE(requests.size(), before + 1);
        QCOMPARE(requests.last().header("Range"), "bytes=" + QByteArray::number(kept) + '-' +
                                                      QByteArray::number(kept + chunkSize - 1));
        QCOMPARE(recordFiles(), QStringList{});
    }

    void partMarkedNowhereGoesWithItsBatch_data()
    {
        QTest::addColumn<bool>("windowCloses"); // else the user cancels
        QTest::newRow("cancelled") << false;
        QTest::newRow("window closed") << true;
    }

    // Where neither the file system nor the records keep the mark, a partial
    // file could never be continued: a batch that stops mid-file removes it,
    // whether the user cancelled or the window went.
    void partMarkedNowhereGoesWithItsBatch()
    {
        QFETCH(bool, windowCloses);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        WithoutAttributes attributes;
        QVERIFY(attributes.setUp(QStringLiteral("seam"), fixture.destination()).isEmpty());
        // A file where the records' folder would be: no record can be written.
        const QString records = PartialDownloadRecords::defaultDirectory();
        QVERIFY(QDir().mkpath(QFileInfo(records).absolutePath()));
        QFile blocker(records);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto unblock = qScopeGuard([&records] { QFile::remove(records); });

        const QByteArray big = TempFolder::pattern(chunkSize + 5000, 4);
        const auto entry = fixture.phoneFile(QStringLiteral("big.bin"), big);
        fixture.api().addFault(downloadRoute, FakePhoneFault{});
        FakePhoneFault stall;
        stall.stallAfterBytes = 1000;
        fixture.api().addFault(downloadRoute, stall);

        DirectTransferService &service = fixture.service();
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QTRY_COMPARE_WITH_TIMEOUT(service.batch().items().first().bytesTransferred, chunkSize,
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.api().requestCount(downloadRoute), 2, 10000);
        QCOMPARE(fixture.local().files(), QStringList{"dest/big.bin.part"});
        // The batch lives until its run has wound down.
        bool ended = false;
        QObject::connect(&service.batch(), &QObject::destroyed, [&ended] { ended = true; });
        if (windowCloses)
            fixture.makeService({});
        else
            service.cancelTransfer();
        if (windowCloses)
            QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(
                fixture.logMessages().contains("Download loop ended, gen mismatch"), 20000);

        QCOMPARE(fixture.local().files(), QStringList{});
    }

    void onlyThisFilesRecordContinuesIt_data()
    {
        QTest::addColumn<QString>("record"); // what the records hold for "clip.bin.part"
        QTest::addColumn<bool>("continued");
        QTest::addColumn<bool>("leftAlone"); // somebody else's: untouched, beside the file

        QTest::newRow("this file's own record") << "own" << true << false;
        QTest::newRow("no record") << "none" << false << true;
        QTest::newRow("a record for another phone") << "phone" << false << true;
        QTest::newRow("a record for another phone file") << "path" << false << true;
        // Ours, but the file changed on the phone since: fetched anew in its place.
        QTest::newRow("a record for another size") << "size" << false << false;
        QTest::newRow("a record of the file that was there before") << "before" << false << true;
        QTest::newRow("a record that is no record") << "garbage" << false << true;
    }

    // Only the record of this very file from this very phone, for the size
    // the phone lists now, makes a partial file ours to continue; a ".part"
    // of somebody else's is never continued nor touched.
    void onlyThisFilesRecordContinuesIt()
    {
        QFETCH(QString, record);
        QFETCH(bool, continued);
        QFETCH(bool, leftAlone);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        WithoutAttributes attributes;
        QCOMPARE(attributes.setUp(QStringLiteral("seam"), fixture.destination()), QString());
        const QByteArray content = TempFolder::pattern(100000, 7);
        const auto entry = fixture.phoneFile(QStringLiteral("clip.bin"), content);
        // The true start of the file: continuing it would go unnoticed but
        // for the range asked.
        const QByteArray start = content.left(5000);
        const QString part = fixture.local().write(QStringLiteral("dest/clip.bin.part"), start);

        PartialDownload::Mark mark{TransferFailure::phoneIdentity(*fixture.client()), entry.path,
                                   entry.size};
        if (record == u"phone")
            mark.phone = QStringLiteral("SHA256:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
        else if (record == u"path")
            mark.remotePath = fixture.phoneRoot() + QStringLiteral("/Other/clip.bin");
        else if (record == u"size")
            mark.size += 1;
        const PartialDownloadRecords records;
        PartialDownloadRecord stored;
        stored.place = placeOf(part);
        stored.folderPath = QFile::encodeName(fixture.destination());
        stored.phone = mark.phone;
        stored.file = mark.fileDigest();
        stored.size = mark.size;
        if (record == u"garbage") {
            QVERIFY(QDir().mkpath(records.directory()));
            QFile file(records.directory() + u'/' +
                       PartialDownloadRecords::fileNameFor(stored.place));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("{\"version\":1}") > 0);
        } else if (record != u"none") {
            QCOMPARE(records.remember(stored, QDateTime::currentDateTimeUtc()).value_or(QString()),
                     QString());
        }
        if (record == u"before") {
            // Another file in its place, under the same name.
            const QString kept = fixture.local().write(QStringLiteral("kept"), start);
            QVERIFY(QFile::remove(part));
            QVERIFY(QFile::rename(kept, part));
            QVERIFY(!(placeOf(part) == stored.place));
        }

        DirectTransferService &service = fixture.service();
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(fixture.itemStates(), QStringList{"clip.bin:completed"});
        QVERIFY(readFile(fixture.destinationFile("clip.bin")) == content);
        const QList<FakePhoneRequest> requests = fixture.api().requests(downloadRoute);
        QVERIFY(!requests.isEmpty());
        QVERIFY2(
            requests.first().header("Range").startsWith(continued ? "bytes=5000-" : "bytes=0-"),
            requests.first().header("Range").constData());
        QCOMPARE(fixture.logMessages().contains("Resuming from .part"), continued);
        if (leftAlone) {
            QCOMPARE(fixture.local().files(), (QStringList{"dest/clip.bin", "dest/clip.bin.part"}));
            QVERIFY(readFile(part) == start);
        } else {
            QCOMPARE(fixture.local().files(), QStringList{"dest/clip.bin"});
            QVERIFY(!records.find(stored.place));
        }
    }
};

PD_TEST_MAIN(TestPartialWithoutAttributes)
#include "tst_partialwithoutattributes.moc"
