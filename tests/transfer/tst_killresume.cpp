// Faults of this computer: a process killed with SIGKILL in the middle of a
// file, and a disk that fills up. Both must leave a ".part" file that a new
// batch or the retry continues, and the file must end byte-identical.
//
// The killed process is this test program started again with
// PD_FAULT_CHILD naming its part; the full disk is a small tmpfs that a copy
// of this program mounts in a private mount namespace of its own (as root).

#include "transfer/records/uploadpartrecords.h"

#include "faultrig.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using Status = TransferItem::Status;

namespace {

const QString downloadRoute = QStringLiteral("/api/v2/download/*");
const QString uploadRoute = QStringLiteral("/api/v2/upload");
const QByteArray childStarted = "fault child started";

QString childRole()
{
    return qEnvironmentVariable("PD_FAULT_CHILD");
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The child's half: one batch against the parent's phone, never finished on
// its own (the phone trickles or stalls), until the parent kills it.
void runChildBatch(const QString &direction)
{
    qInfo("%s", childStarted.constData());
    TransferClient::Options options;
    const Ssl::TlsIdentity identity = TestCertificates::makeIdentity(QStringLiteral("Child"));
    options.identity = [identity] { return identity; };
    options.downloadChunkSize = 16 * 1024;
    // Pinned, as a connection's client always is: what it leaves behind is
    // known by the phone's fingerprint.
    auto client = std::make_shared<TransferClient>(qEnvironmentVariable("PD_FAULT_URL"),
                                                   qEnvironmentVariable("PD_FAULT_PIN"), options);
    // The parent's upload records: the user's folder, which both processes
    // of this computer share.
    DirectTransferService::Options serviceOptions;
    serviceOptions.uploadRecordsFolder = qEnvironmentVariable("PD_FAULT_RECORDS");
    DirectTransferService service(serviceOptions);
    if (direction == u"download") {
        TransferClient::FileEntry entry;
        entry.path = qEnvironmentVariable("PD_FAULT_REMOTE");
        entry.name = entry.path.section(u'/', -1);
        entry.size = qEnvironmentVariable("PD_FAULT_SIZE").toLongLong();
        service.startDownload({entry}, entry.path.section(u'/', 0, -2),
                              qEnvironmentVariable("PD_FAULT_LOCAL"), client);
    } else {
        service.startUpload({QFile::encodeName(qEnvironmentVariable("PD_FAULT_LOCAL"))},
                            qEnvironmentVariable("PD_FAULT_REMOTE"), client);
    }
    (void)QTest::qWaitFor(
        [&service] { return !service.isTransferring() && !service.isPreparing(); }, 60000);
    QFAIL("the batch was meant to be killed before it ended");
}

} // namespace

class TestKillResume : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedMidFile_data();
    void killedMidFile();
    void diskFullKeepsThePartialFile();
};

void TestKillResume::killedMidFile_data()
{
    QTest::addColumn<QString>("direction");
    QTest::newRow("download") << QStringLiteral("download");
    QTest::newRow("upload") << QStringLiteral("upload");
}

// A child process runs the batch and is killed once the ".part" file has
// grown; a batch in this process then continues that file.
void TestKillResume::killedMidFile()
{
    QFETCH(QString, direction);
    if (!childRole().isEmpty())
        return runChildBatch(childRole());
    const bool download = direction == u"download";

    FaultRig::Settings settings;
    settings.trustEveryone = true;
    FaultRig rig(settings);
    QVERIFY(rig.isValid());
    const QByteArray content = TempFolder::pattern(1024 * 1024 + 99, 5);
    TempFolder source;
    const QString localPath = source.write(QStringLiteral("movie.mp4"), content);
    const TransferClient::FileEntry entry =
        rig.phoneFile(QStringLiteral("DCIM/movie.mp4"), content);
    const QString finalPath = download ? rig.destinationFile(QStringLiteral("movie.mp4"))
                                       : rig.phoneUploadFile(QStringLiteral("movie.mp4"));
    const QString partPath = finalPath + QStringLiteral(".part");
    const QStringList outsideBefore = FaultRig::listing(rig.local().path(), rig.destination());
    const qint64 cutAt = 70000;
    if (download) {
        FakePhoneFault slow;
        slow.trickleBytes = 2048;
        slow.trickleDelayMs = 10;
        rig.api().addFault(downloadRoute, slow, -1);
    } else {
        FakePhoneFault stall;
        stall.stallAfterBytes = cutAt;
        rig.api().addFault(uploadRoute, stall);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PD_FAULT_CHILD"), direction);
    env.insert(QStringLiteral("PD_FAULT_URL"), rig.client()->baseURL());
    env.insert(QStringLiteral("PD_FAULT_PIN"), rig.phone().fingerprint());
    env.insert(QStringLiteral("PD_FAULT_REMOTE"), download ? entry.path : rig.phoneUploadFolder());
    env.insert(QStringLiteral("PD_FAULT_LOCAL"), download ? rig.destination() : localPath);
    env.insert(QStringLiteral("PD_FAULT_SIZE"), QString::number(content.size()));
    env.insert(QStringLiteral("PD_FAULT_RECORDS"), UploadPartRecords::defaultDirectory());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("killedMidFile:") + direction});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(FaultRig::fileSize(partPath) >= cutAt ||
                                  child.state() == QProcess::NotRunning,
                              "the .part file did not grow", 30000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(30000));
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAll().constData());
    if (!download) // the phone has let go of the cut upload
        QTRY_COMPARE_WITH_TIMEOUT(rig.api().uploads().size(), 1, 30000);

    const qint64 leftBehind = FaultRig::fileSize(partPath);
    QVERIFY2(leftBehind > 0 && leftBehind < content.size(),
             qPrintable(QString::number(leftBehind)));
    QVERIFY2(!QFileInfo::exists(finalPath), "a partial file stands under the final name");
    const qsizetype requestsBefore =
        rig.api().requests(download ? downloadRoute : uploadRoute).size();

    rig.api().clearFaults();
    if (download)
        rig.startDownload(entry);
    else
        rig.startUpload(localPath);
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.firstItemState(), QStringLiteral("completed"));
    if (download) {
        const FakePhoneRequest resumed = rig.api().requests(downloadRoute).value(requestsBefore);
        QCOMPARE(resumed.header("Range").left(6 + QByteArray::number(leftBehind).size()),
                 "bytes=" + QByteArray::number(leftBehind));
    } else {
        QCOMPARE(rig.api().uploads().constLast().resumeOffset, leftBehind);
    }
    qInfo("%s killed with %lld of %lld bytes in the .part file; resumed; %s", qPrintable(direction),
          leftBehind, qint64(content.size()),
          FaultRig::fileSha256(finalPath) == sha256(content) ? "identical" : "DIFFERENT");
    QCOMPARE(FaultRig::fileSha256(finalPath), sha256(content));
    QVERIFY(!QFileInfo::exists(partPath));
    QCOMPARE(FaultRig::listing(rig.local().path(), rig.destination()), outsideBefore);
}

// The destination is a 2 MiB tmpfs that a filler leaves too little room:
// the download fails with the write error and keeps the pieces that fit;
// once the filler is gone the retry completes the file.
void TestKillResume::diskFullKeepsThePartialFile()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    if (childRole() != u"fulldisk") {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PD_FAULT_CHILD"), QStringLiteral("fulldisk"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                     QStringLiteral("private"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("diskFullKeepsThePartialFile")});
        if (!child.waitForStarted())
            QSKIP("unshare is not available");
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        if (!output.contains(childStarted) || output.contains("SKIP   :"))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace with a tmpfs here: ") +
                             QString::fromLocal8Bit(output.right(400))));
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("QINFO"))
                qInfo("child: %s", line.mid(line.indexOf(") ") + 2).constData());
        }
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        return;
    }

    qInfo("%s", childStarted.constData());
    FaultRig rig;
    QVERIFY(rig.isValid());
    const QByteArray dest = QFile::encodeName(rig.destination());
    if (::mount("tmpfs", dest.constData(), "tmpfs", 0, "size=2m") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") +
                         QString::fromLocal8Bit(std::strerror(errno))));
    const auto unmount = qScopeGuard([&dest] { ::umount2(dest.constData(), MNT_DETACH); });
    const QStringList outsideBefore = FaultRig::listing(rig.local().path(), rig.destination());
    rig.local().write(QStringLiteral("dest/filler.bin"), QByteArray(1280 * 1024, 'f'));
    const QByteArray content = TempFolder::pattern(1024 * 1024 + 7, 9);
    const TransferClient::FileEntry entry = rig.phoneFile(QStringLiteral("DCIM/big.raw"), content);
    const QString finalPath = rig.destinationFile(QStringLiteral("big.raw"));
    const QString partPath = finalPath + QStringLiteral(".part");

    rig.startDownload(entry);
    QVERIFY(rig.waitUntilIdle());
    qInfo("disk full: %s", qPrintable(rig.firstItemState()));
    QCOMPARE(rig.firstItemState(), QStringLiteral("failed: The file could not be written."));
    QVERIFY(!QFileInfo::exists(finalPath));
    const QByteArray kept = rig.local().read(QStringLiteral("dest/big.raw.part"));
    QVERIFY2(!kept.isEmpty(), "the pieces that fit were lost");
    QCOMPARE(kept, content.left(kept.size()));

    QVERIFY(QFile::remove(rig.destinationFile(QStringLiteral("filler.bin"))));
    rig.service().retryFailed();
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.firstItemState(), QStringLiteral("completed"));
    qInfo("disk full: %lld bytes kept in the .part file, retry completed", qint64(kept.size()));
    QCOMPARE(FaultRig::fileSha256(finalPath), sha256(content));
    QVERIFY(!QFileInfo::exists(partPath));
    QCOMPARE(FaultRig::listing(rig.local().path(), rig.destination()), outsideBefore);
}

PD_TEST_MAIN(TestKillResume)
#include "tst_killresume.moc"
