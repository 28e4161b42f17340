// The folder of small records that downloads and uploads keep: what is
// read back as a record file, and what a write that fails leaves behind.

#include "transfer/records/recordfolder.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cerrno>

namespace {

constexpr qint64 limit = 64;

QStringList entriesOf(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                QDir::System);
}

} // namespace

class TestRecordFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readTakesWholeSmallFilesOnly_data();
    void readTakesWholeSmallFilesOnly();
    void failedWriteLeavesNothingBehind();
};

void TestRecordFolder::readTakesWholeSmallFilesOnly_data()
{
    QTest::addColumn<QString>("kind"); // "file", "folder" or "none"
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    const QString file = QStringLiteral("file");
    QTest::newRow("empty") << file << qint64(0) << true;
    QTest::newRow("as large as a record may be") << file << limit << true;
    QTest::newRow("a byte larger") << file << limit + 1 << false;
    QTest::newRow("a folder") << QStringLiteral("folder") << qint64(0) << false;
    QTest::newRow("nothing") << QStringLiteral("none") << qint64(0) << false;
}

void TestRecordFolder::readTakesWholeSmallFilesOnly()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(bool, read);
    TempFolder folder;
    const RecordFolder records(folder.path(), limit);
    const QString name = RecordFolder::fileNameFor("digest");
    const QByteArray content = TempFolder::pattern(size);
    if (kind == u"file")
        folder.write(name, content);
    else if (kind == u"folder")
        QVERIFY(QDir(folder.path()).mkdir(name));

    const std::optional<QByteArray> bytes = records.read(name);
    QCOMPARE(bool(bytes), read);
    if (bytes)
        QCOMPARE(*bytes, content);
}

// The record is written under a name of its own first: when it cannot be
// put in place, that file goes too, and the reason is the system's.
void TestRecordFolder::failedWriteLeavesNothingBehind()
{
    TempFolder folder;
    const QString name = RecordFolder::fileNameFor("digest");
    QVERIFY(QDir(folder.path()).mkdir(name));
    QCOMPARE(RecordFolder(folder.path(), limit).write(name, "{}"), EISDIR);
    QCOMPARE(entriesOf(folder.path()), QStringList{name});

    const QString missing = folder.filePath(QStringLiteral("missing"));
    QCOMPARE(RecordFolder(missing, limit).write(name, "{}"), ENOENT);
    QVERIFY(!QFileInfo::exists(missing));
}

PD_TEST_MAIN(TestRecordFolder)
#include "tst_recordfolder.moc"
