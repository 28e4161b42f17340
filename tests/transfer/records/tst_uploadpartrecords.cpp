// The records of the uploads this computer started: what makes a ".part"
// file on the phone ours to continue, how the records survive a cut-off
// write, and how they are kept from piling up.

#include "transfer/records/uploadpartrecords.h"

#include "session/client/transferclient.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString phone = QStringLiteral("SHA256:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
const QString remote = QStringLiteral("/storage/emulated/0/Download/up.bin");
const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A record written straight to the folder, without the store's own writer
// (which syncs every file to disk: too slow for a thousand of them).
void plant(const UploadPartRecords &records, UploadPartRecord record, const QDateTime &written)
{
    record.written = written;
    QFile file(records.directory() + u'/' +
               UploadPartRecords::fileNameFor(record.phone, record.remotePath));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(UploadPartRecords::encode(record)) > 0);
}

UploadPartRecord someRecord(const QString &remotePath = remote)
{
    UploadPartRecord record;
    record.phone = phone;
    record.remotePath = remotePath;
    record.localPath = "/home/user/up.bin";
    record.size = 5000;
    record.modifiedNs = 1767225600123456789;
    return record;
}

} // namespace

class TestUploadPartRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyTheSameUploadMatches_data();
    void onlyTheSameUploadMatches();
    void describeReadsTheFileAsItIsNow();
    void nextUploadReplacesAndForgetRemoves();
    void cutOffWritesAreNoRecords_data();
    void cutOffWritesAreNoRecords();
    void readersNeverSeeAHalfWrittenRecord();
    void pruneKeepsFewAndRecent();
    void phoneIsThePinnedFingerprint_data();
    void phoneIsThePinnedFingerprint();
    void recordNameIsTheOneEarlierRunsWrote();
};

void TestUploadPartRecords::onlyTheSameUploadMatches_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the same upload") << QString() << true;
    QTest::newRow("another phone") << QStringLiteral("phone") << false;
    QTest::newRow("another phone path") << QStringLiteral("remotePath") << false;
    QTest::newRow("another source file") << QStringLiteral("localPath") << false;
    QTest::newRow("another size") << QStringLiteral("size") << false;
    QTest::newRow("the source changed since") << QStringLiteral("modifiedNs") << false;
}

void TestUploadPartRecords::onlyTheSameUploadMatches()
{
    QFETCH(QString, field);
    QFETCH(bool, matches);
    TempFolder folder;
    const UploadPartRecords records(folder.filePath(QStringLiteral("records")));
    const UploadPartRecord stored = someRecord();
    QCOMPARE(records.remember(stored, now).value_or(QString()), QString());

    UploadPartRecord current = stored;
    if (field == u"phone")
        current.phone = QStringLiteral("https://127.0.0.1:53317");
    else if (field == u"remotePath")
        current.remotePath = remote + QStringLiteral("2");
    else if (field == u"localPath")
        current.localPath = "/home/user/other/up.bin";
    else if (field == u"size")
        current.size = stored.size - 1;
    else if (field == u"modifiedNs")
        current.modifiedNs = stored.modifiedNs + 1;
    QCOMPARE(records.matches(current), matches);

    const std::optional<UploadPartRecord> found = records.find(phone, remote);
    QVERIFY(found);
    QVERIFY(found->describesSameUpload(stored));
    QCOMPARE(found->written, now);
}

// What the upload sends is the file as it is at that moment: through a
// link, and only while its size is still the one the batch listed.
void TestUploadPartRecords::describeReadsTheFileAsItIsNow()
{
    TempFolder folder;
    const QByteArray file = QFile::encodeName(folder.write(QStringLiteral("a.bin"), "12345"));
    const QByteArray link = QFile::encodeName(folder.filePath(QStringLiteral("link.bin")));
    QCOMPARE(::symlink(file.constData(), link.constData()), 0);
    struct stat info
    {
    };
    QCOMPARE(::stat(file.constData(), &info), 0);

    const std::optional<UploadPartRecord> direct =
        UploadPartRecords::describe(phone, remote, file, 5);
    QVERIFY(direct);
    QCOMPARE(direct->modifiedNs,
             qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec));
    const std::optional<UploadPartRecord> linked =
        UploadPartRecords::describe(phone, remote, link, 5);
    QVERIFY(linked);
    QCOMPARE(linked->modifiedNs, direct->modifiedNs);
    QCOMPARE(linked->localPath, link);

    QVERIFY(!UploadPartRecords::describe(phone, remote, file, 6));
    QVERIFY(!UploadPartRecords::describe(phone, remote, file + ".gone", 5));
}

void TestUploadPartRecords::nextUploadReplacesAndForgetRemoves()
{
    TempFolder folder;
    const UploadPartRecords records(folder.path());
    UploadPartRecord first = someRecord();
    QCOMPARE(records.remember(first, now).value_or(QString()), QString());
    UploadPartRecord second = first;
    second.size = 7000;
    QCOMPARE(records.remember(second, now.addSecs(60)).value_or(QString()), QString());
    const UploadPartRecord elsewhere = someRecord(remote + QStringLiteral(".txt"));
    QCOMPARE(records.remember(elsewhere, now).value_or(QString()), QString());

    QVERIFY(!records.matches(first));
    QVERIFY(records.matches(second));
    QCOMPARE(folder.files().size(), 2);

    records.forget(phone, remote);
    QVERIFY(!records.find(phone, remote));
    QVERIFY(records.matches(elsewhere));
    QCOMPARE(folder.files(),
             QStringList{UploadPartRecords::fileNameFor(phone, elsewhere.remotePath)});
}

void TestUploadPartRecords::cutOffWritesAreNoRecords_data()
{
    const QByteArray whole = UploadPartRecords::encode(someRecord());
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut in the middle") << whole.left(whole.size() / 2);
    QTest::newRow("cut before the last brace") << whole.chopped(1);
    QTest::newRow("zeros where the data did not land") << QByteArray(whole.size(), '\0');
    // The file name is only a hash: a record moved under another one's
    // name does not speak for that path.
    QTest::newRow("another path's record")
        << UploadPartRecords::encode(someRecord(remote + QStringLiteral(".other")));
}

void TestUploadPartRecords::cutOffWritesAreNoRecords()
{
    QFETCH(QByteArray, content);
    TempFolder folder;
    const UploadPartRecords records(folder.path());
    folder.write(UploadPartRecords::fileNameFor(phone, remote), content);

    QVERIFY(!records.find(phone, remote));
    QVERIFY(!records.matches(someRecord()));
    // Nothing of it is kept around either.
    QCOMPARE(records.prune(now), 1);
    QVERIFY(folder.files().isEmpty());
}

// A reader that opened the record before a new one is written still reads
// the old one whole: the new record arrives as a new file, all at once.
void TestUploadPartRecords::readersNeverSeeAHalfWrittenRecord()
{
    TempFolder folder;
    const UploadPartRecords records(folder.path());
    const UploadPartRecord first = someRecord();
    QCOMPARE(records.remember(first, now).value_or(QString()), QString());
    QFile reader(folder.filePath(UploadPartRecords::fileNameFor(phone, remote)));
    QVERIFY(reader.open(QIODevice::ReadOnly));

    UploadPartRecord second = first;
    second.localPath = QByteArray(4000, 'x');
    QCOMPARE(records.remember(second, now).value_or(QString()), QString());

    const std::optional<UploadPartRecord> seen = UploadPartRecords::decode(reader.readAll());
    QVERIFY(seen);
    QVERIFY(seen->describesSameUpload(first));
    QVERIFY(records.matches(second));
}

// Records of uploads that never finished go after some weeks, and never
// more than the cap stay: the oldest go first. Leftovers of cut-off writes
// go once no write can still be under way.
void TestUploadPartRecords::pruneKeepsFewAndRecent()
{
    TempFolder folder;
    const UploadPartRecords records(folder.path());
    const qint64 maxAge = std::chrono::seconds(UploadPartRecords::maxAge).count();
    const QDateTime limit = now.addSecs(-maxAge);
    plant(records, someRecord(QStringLiteral("/too old")), limit.addSecs(-60));
    plant(records, someRecord(QStringLiteral("/near the limit")), limit.addSecs(3600));
    // One more than the cap with the record above, and a little older than
    // it: the first `extra` of them go.
    const int extra = 3;
    for (int i = 0; i < UploadPartRecords::maxRecords - 1 + extra; ++i)
        plant(records, someRecord(QStringLiteral("/n/%1").arg(i)), limit.addSecs(1800 + i));
    const QString recordName = UploadPartRecords::fileNameFor(phone, remote);
    const QString staleLeftover = folder.write(recordName + QStringLiteral(".aBcDeF"), "{");
    const QString freshLeftover = folder.write(recordName + QStringLiteral(".gHiJkL"), "{");
    for (const auto &[path, time] :
         {std::pair{staleLeftover, now.addDays(-2)}, std::pair{freshLeftover, now.addSecs(-60)}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    QCOMPARE(records.prune(now), 1 + extra + 1);

    QVERIFY(!records.find(phone, QStringLiteral("/too old")));
    QVERIFY(records.find(phone, QStringLiteral("/near the limit")));
    for (int i = 0; i < UploadPartRecords::maxRecords - 1 + extra; ++i)
        QCOMPARE(bool(records.find(phone, QStringLiteral("/n/%1").arg(i))), i >= extra);
    QVERIFY(!QFile::exists(staleLeftover));
    QVERIFY(QFile::exists(freshLeftover));
    QCOMPARE(folder.files().size(), UploadPartRecords::maxRecords + 1);

    // Within the limits nothing goes.
    QCOMPARE(records.prune(now), 0);
}

void TestUploadPartRecords::phoneIsThePinnedFingerprint_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pinned") << true << phone;
    QTest::newRow("not pinned") << false << QStringLiteral("https://127.0.0.1:53317");
}

void TestUploadPartRecords::phoneIsThePinnedFingerprint()
{
    QFETCH(bool, pinned);
    QFETCH(QString, expected);
    TransferClient::Options options;
    options.identity = [] { return std::optional<Ssl::TlsIdentity>(); };
    const TransferClient client(QStringLiteral("https://127.0.0.1:53317"),
                                pinned ? std::optional<QString>(phone) : std::nullopt, options);
    QCOMPARE(UploadPartRecords::phoneOf(client), expected);
}

// A record is found by its file name, so the name stays the same from build
// to build: SHA-256 of the phone, a zero byte and the path, worked out
// outside this program.
void TestUploadPartRecords::recordNameIsTheOneEarlierRunsWrote()
{
    QCOMPARE(UploadPartRecords::fileNameFor(QStringLiteral("AA:BB"),
                                            QStringLiteral("/storage/emulated/0/DCIM/a.jpg")),
             QStringLiteral("162491b7ed856d4b63566f1896321084c9eec956df866421e90e9ceb5359417c.json"));
}

PD_TEST_MAIN(TestUploadPartRecords)
#include "tst_uploadpartrecords.moc"
