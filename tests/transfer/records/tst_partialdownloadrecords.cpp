// The records that keep the marks of partial downloads whose file system
// keeps none: which file a record speaks for, what is read back as one, how
// its folder is kept private, and how the records are kept from piling up.

#include "transfer/records/partialdownloadrecords.h"

#include "partialplace.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString phone = QStringLiteral("SHA256:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

PartialDownloadRecord recordOf(const PartialDownloadPlace &place, const QString &folderPath = {})
{
    PartialDownloadRecord record;
    record.place = place;
    record.folderPath =
        QFile::encodeName(folderPath.isEmpty() ? QStringLiteral("/nowhere/at/all") : folderPath);
    record.phone = phone;
    record.file = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    record.size = 100000;
    return record;
}

// A place no file has, with numbers near the top of their range.
const PartialDownloadPlace farPlace{18446744073709551615ULL, 9007199254740993ULL,
                                    QByteArray("caf\xe9 \xff.bin.part"), 2049,
                                    18446744073709551614ULL};

QByteArray withField(const QString &key, const QJsonValue &value)
{
    QJsonObject object =
        QJsonDocument::fromJson(PartialDownloadRecords::encode(recordOf(farPlace))).object();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestPartialDownloadRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordSpeaksForItsPlaceOnly_data();
    void recordSpeaksForItsPlaceOnly();
    void untrustedRecordsAreNoRecords_data();
    void untrustedRecordsAreNoRecords();
    void recordsFolderIsPrivate();
    void pruneDropsRecordsOfFilesGone();
    void pruneKeepsAtMostTheCap();
};

void TestPartialDownloadRecords::recordSpeaksForItsPlaceOnly_data()
{
    QTest::addColumn<int>("changed"); // -1: none; else the field of the place
    QTest::newRow("the same place") << -1;
    QTest::newRow("another folder device") << 0;
    QTest::newRow("another folder") << 1;
    QTest::newRow("another name") << 2;
    QTest::newRow("another file device") << 3;
    QTest::newRow("another file at that name") << 4;
}

void TestPartialDownloadRecords::recordSpeaksForItsPlaceOnly()
{
    QFETCH(int, changed);
    TempFolder folder;
    const PartialDownloadRecords records(folder.filePath(QStringLiteral("records")));
    const PartialDownloadRecord stored = recordOf(farPlace);
    QCOMPARE(records.remember(stored, now).value_or(QString()), QString());

    PartialDownloadPlace asked = farPlace;
    switch (changed) {
    case 0:
        asked.folderDevice -= 1;
        break;
    case 1:
        asked.folderInode += 1;
        break;
    case 2:
        asked.name += "x";
        break;
    case 3:
        asked.fileDevice += 1;
        break;
    case 4:
        asked.fileInode -= 1;
        break;
    default:
        break;
    }
    const std::optional<PartialDownloadRecord> found = records.find(asked);
    QCOMPARE(bool(found), changed < 0);
    if (found) {
        QVERIFY(found->place == farPlace);
        QCOMPARE(found->folderPath, stored.folderPath);
        QCOMPARE(found->phone, stored.phone);
        QCOMPARE(found->file, stored.file);
        QCOMPARE(found->size, stored.size);
        QCOMPARE(found->written, now);
        records.forget(asked);
        QVERIFY(!records.find(farPlace));
    }
}

void TestPartialDownloadRecords::untrustedRecordsAreNoRecords_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("kind"); // "file", "pipe" or "link"

    const QByteArray whole = PartialDownloadRecords::encode(recordOf(farPlace));
    const QString file = QStringLiteral("file");
    QTest::newRow("empty") << QByteArray() << file;
    QTest::newRow("cut in the middle") << whole.left(whole.size() / 2) << file;
    QTest::newRow("zeros where the data did not land") << QByteArray(whole.size(), '\0') << file;
    QTest::newRow("not an object") << QByteArray("[1,2,3]") << file;
    QTest::newRow("a key missing")
        << withField(QStringLiteral("size"), QJsonValue::Undefined) << file;
    QTest::newRow("a key more") << withField(QStringLiteral("extra"), 1) << file;
    QTest::newRow("another version") << withField(QStringLiteral("version"), 2) << file;
    QTest::newRow("a number as a JSON number")
        << withField(QStringLiteral("fileInode"), 12) << file;
    QTest::newRow("a signed number")
        << withField(QStringLiteral("size"), QStringLiteral("+5")) << file;
    QTest::newRow("a number past 64 bits")
        << withField(QStringLiteral("folderInode"), QStringLiteral("18446744073709551616")) << file;
    QTest::newRow("a size past the largest file")
        << withField(QStringLiteral("size"), QStringLiteral("9223372036854775808")) << file;
    QTest::newRow("a name with a slash")
        << withField(QStringLiteral("name"), QString::fromLatin1(QByteArray("a/b").toBase64()))
        << file;
    QTest::newRow("the parent folder as the name")
        << withField(QStringLiteral("name"), QString::fromLatin1(QByteArray("..").toBase64()))
        << file;
    QTest::newRow("a name that is no base64") << withField(QStringLiteral("name"), "a b!") << file;
    QTest::newRow("a relative folder")
        << withField(QStringLiteral("folder"), QString::fromLatin1(QByteArray("x/y").toBase64()))
        << file;
    QTest::newRow("no phone") << withField(QStringLiteral("phone"), QString()) << file;
    QTest::newRow("a time with a fraction") << withField(QStringLiteral("written"), 1.5) << file;
    QTest::newRow("longer than a record can be")
        << whole + QByteArray(PartialDownloadRecords::maxFileBytes, ' ') << file;
    // The file's name is only a digest: a record moved under another one's
    // name does not speak for that place.
    PartialDownloadPlace other = farPlace;
    other.fileInode = 5;
    QTest::newRow("another place's record")
        << PartialDownloadRecords::encode(recordOf(other)) << file;
    QTest::newRow("a pipe") << QByteArray() << QStringLiteral("pipe");
    QTest::newRow("a link to a whole record") << whole << QStringLiteral("link");
}

// Whatever lies in the records' folder under a record's name is read as a
// record only when it is a small regular file that parses as one exactly;
// anything else is none, never waits, and is cleared away.
void TestPartialDownloadRecords::untrustedRecordsAreNoRecords()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    TempFolder folder;
    const PartialDownloadRecords records(folder.filePath(QStringLiteral("records")));
    QVERIFY(QDir().mkpath(records.directory()));
    const QString path = records.directory() + u'/' + PartialDownloadRecords::fileNameFor(farPlace);
    if (kind == u"pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"link") {
        const QString target = folder.write(QStringLiteral("elsewhere.json"), content);
        QCOMPARE(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
            0);
    } else {
        folder.write(QStringLiteral("records/") + PartialDownloadRecords::fileNameFor(farPlace),
                     content);
    }

    QVERIFY(!records.find(farPlace));
    QCOMPARE(records.prune(now), 1);
    QVERIFY(
        QDir(records.directory()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
    if (kind == u"link")
        QCOMPARE(folder.read(QStringLiteral("elsewhere.json")), content);
}

// Records name the user's folders and files: only the user may read them.
// A record is written whole under a new name and renamed over the last one.
void TestPartialDownloadRecords::recordsFolderIsPrivate()
{
    TempFolder folder;
    const auto modeOf = [](const QString &path) {
        struct stat info = {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                        : -1;
    };
    const PartialDownloadRecords fresh(folder.filePath(QStringLiteral("state/app/records")));
    QCOMPARE(fresh.remember(recordOf(farPlace), now).value_or(QString()), QString());
    QCOMPARE(modeOf(folder.filePath(QStringLiteral("state"))), 0700);
    QCOMPARE(modeOf(fresh.directory()), 0700);
    PartialDownloadRecord second = recordOf(farPlace);
    second.size = 7;
    QCOMPARE(fresh.remember(second, now).value_or(QString()), QString());
    const QStringList written = QDir(fresh.directory()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(written, QStringList{PartialDownloadRecords::fileNameFor(farPlace)});
    QCOMPARE(modeOf(fresh.directory() + u'/' + written.first()), 0600);
    QCOMPARE(fresh.find(farPlace)->size, 7);

    // A folder made open by someone else is closed before a record goes in.
    const QString open = folder.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open));
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
    QCOMPARE(PartialDownloadRecords(open).remember(recordOf(farPlace), now).value_or(QString()),
             QString());
    QCOMPARE(modeOf(open), 0700);

    // A link in the folder's place leads nowhere a record would be written.
    const QString linked = folder.filePath(QStringLiteral("linked"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("target"))));
    QCOMPARE(::symlink(QFile::encodeName(folder.filePath(QStringLiteral("target"))).constData(),
                       QFile::encodeName(linked).constData()),
             0);
    QVERIFY(PartialDownloadRecords(linked).remember(recordOf(farPlace), now));
    QVERIFY(QDir(folder.filePath(QStringLiteral("target"))).isEmpty());
}

// A record goes once the file it speaks for is gone (removed, completed
// under its final name, or another file in its place); while its folder
// cannot be found (a medium unplugged) it stays for some weeks.
void TestPartialDownloadRecords::pruneDropsRecordsOfFilesGone()
{
    TempFolder folder;
    const PartialDownloadRecords records(folder.filePath(QStringLiteral("records")));
    const QString downloads = folder.filePath(QStringLiteral("downloads"));
    const auto remember = [&](const QString &name, const QString &folderPath,
                              const QDateTime &written) {
        const PartialDownloadPlace place =
            placeOf(folder.write(QStringLiteral("downloads/") + name, "start"));
        QCOMPARE(records.remember(recordOf(place, folderPath), written).value_or(QString()),
                 QString());
    };
    const QDateTime old =
        now.addSecs(-std::chrono::seconds(PartialDownloadRecords::maxAge).count() - 60);
    remember(QStringLiteral("there.part"), downloads, old);
    remember(QStringLiteral("removed.part"), downloads, now);
    remember(QStringLiteral("completed.part"), downloads, now);
    remember(QStringLiteral("replaced.part"), downloads, now);
    remember(QStringLiteral("unplugged, recent.part"), folder.filePath("unplugged"), now);
    remember(QStringLiteral("unplugged, old.part"), folder.filePath("unplugged"), old);
    const PartialDownloadPlace there = placeOf(downloads + QStringLiteral("/there.part"));
    const PartialDownloadPlace recent =
        placeOf(downloads + QStringLiteral("/unplugged, recent.part"));
    QVERIFY(QFile::remove(downloads + QStringLiteral("/removed.part")));
    QVERIFY(QFile::rename(downloads + QStringLiteral("/completed.part"),
                          downloads + QStringLiteral("/completed")));
    // Another file takes the name. It is written before the old one goes, so
    // that the file system cannot hand it the old file's inode number again.
    folder.write(QStringLiteral("downloads/replacement"), "someone else's");
    QVERIFY(::rename(QFile::encodeName(downloads + QStringLiteral("/replacement")).constData(),
                     QFile::encodeName(downloads + QStringLiteral("/replaced.part")).constData()) ==
            0);

    const QString recordName = PartialDownloadRecords::fileNameFor(there);
    const QString staleLeftover =
        folder.write(QStringLiteral("records/") + recordName + QStringLiteral(".tmp-a"), "{");
    const QString freshLeftover =
        folder.write(QStringLiteral("records/") + recordName + QStringLiteral(".tmp-b"), "{");
    for (const auto &[path, time] :
         {std::pair{staleLeftover, now.addDays(-2)}, std::pair{freshLeftover, now.addSecs(-60)}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    QCOMPARE(records.prune(now), 5);
    QStringList left = QDir(records.directory()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected{PartialDownloadRecords::fileNameFor(there),
                         PartialDownloadRecords::fileNameFor(recent),
                         QFileInfo(freshLeftover).fileName()};
    expected.sort();
    QCOMPARE(left, expected);
    QCOMPARE(records.prune(now), 0);
}

// However many partial files there are, at most maxRecords records stay:
// the oldest go first.
void TestPartialDownloadRecords::pruneKeepsAtMostTheCap()
{
    TempFolder folder;
    const PartialDownloadRecords records(folder.path());
    const int extra = 3;
    for (int i = 0; i < PartialDownloadRecords::maxRecords + extra; ++i) {
        PartialDownloadPlace place = farPlace;
        place.fileInode = quint64(i);
        QCOMPARE(records.remember(recordOf(place), now.addSecs(-100000 + i)).value_or(QString()),
                 QString());
    }
    QCOMPARE(records.prune(now), extra);
    for (const int i : {0, extra - 1, extra, PartialDownloadRecords::maxRecords + extra - 1}) {
        PartialDownloadPlace place = farPlace;
        place.fileInode = quint64(i);
        QCOMPARE(bool(records.find(place)), i >= extra);
    }
}

PD_TEST_MAIN(TestPartialDownloadRecords)
#include "tst_partialdownloadrecords.moc"
