#include "transfer/download/localplacement.h"
#include "transfer/download/partialdownload.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <limits>

// The names a download takes beside what is in the way. The placement itself
// (partial files, the rename, the Trash) is checked through whole batches in
// tst_downloadbatch.
class TestLocalPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uniqueLocalNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");

        QTest::newRow("first free") << "report.pdf" << QStringList{} << "report 2.pdf";
        QTest::newRow("next free") << "report.pdf" << QStringList{"report 2.pdf"} << "report 3.pdf";
        QTest::newRow("a folder is taken too")
            << "report.pdf" << QStringList{"report 2.pdf/"} << "report 3.pdf";
        QTest::newRow("no extension") << "notes" << QStringList{} << "notes 2";
        QTest::newRow("last extension only") << "a.tar.gz" << QStringList{} << "a.tar 2.gz";
        QTest::newRow("leading dot is no extension") << ".profile" << QStringList{} << ".profile 2";
    }

    void uniqueLocalNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);

        TempFolder folder;
        folder.write(name, "existing");
        for (const QString &other : taken) {
            if (other.endsWith(u'/'))
                QVERIFY(QDir(folder.path()).mkdir(other.chopped(1)));
            else
                folder.write(other, "taken");
        }
        const QByteArray result =
            LocalPlacement::uniqueLocalName(QFile::encodeName(folder.filePath(name)));
        QCOMPARE(QFile::decodeName(result), folder.filePath(expected));
    }

    void uniqueLocalNameAfterAllNumbersAreTaken()
    {
        TempFolder folder;
        for (int n = 2; n <= 999; ++n)
            folder.write(QStringLiteral("report %1.pdf").arg(n), {});
        const QString result = QFile::decodeName(LocalPlacement::uniqueLocalName(
            QFile::encodeName(folder.filePath(QStringLiteral("report.pdf")))));
        QVERIFY2(QRegularExpression(QStringLiteral("/report [0-9A-F]{6}\\.pdf$"))
                     .match(result)
                     .hasMatch(),
                 qPrintable(result));
    }

    // The mark of a partial file fits in the file's own inode (ext4 keeps
    // about 50 bytes of a value of this name there): a longer mark costs
    // every downloaded file a block of its own, whatever the phone path's
    // length. Two files told apart by the phone or the path alone get
    // marks of their own.
    void partialMarkStaysShort()
    {
        const QString phone(95, u'F');
        const QString path = QStringLiteral("/storage/emulated/0/") + QString(1000, u'n');
        const qint64 size = std::numeric_limits<qint64>::max();
        const PartialDownload::Mark mark{phone, path, size};
        const QByteArray encoded = mark.encoded();
        QVERIFY2(encoded.size() <= 52, encoded.constData());
        QCOMPARE(PartialDownload::Mark::decode(encoded),
                 (PartialDownload::Mark::Read{mark.fileDigest(), size}));
        const auto digest = [](const QString &phone, const QString &path) {
            return PartialDownload::Mark{phone, path, 1}.fileDigest();
        };
        QVERIFY(digest(phone + u'x', path) != mark.fileDigest());
        QVERIFY(digest(phone, path + u'x') != mark.fileDigest());
        // The phone's end cannot pass for the path's start.
        QVERIFY(digest(QStringLiteral("ab"), QStringLiteral("c")) !=
                digest(QStringLiteral("a"), QStringLiteral("bc")));
    }

    // The mark a partial file carries on disk stays the same from build to
    // build, or the partial files of earlier runs would never be continued.
    // The digest here is SHA-256 of "5:AA:BB/storage/emulated/0/DCIM/a.jpg"
    // (the phone's length, ":", the phone, the path) cut to 16 bytes,
    // worked out outside this program.
    void partialMarkIsTheOneEarlierRunsWrote()
    {
        const PartialDownload::Mark mark{QStringLiteral("AA:BB"),
                                         QStringLiteral("/storage/emulated/0/DCIM/a.jpg"), 4096};
        QCOMPARE(mark.encoded(), QByteArray("pdp2 mK97NfFlpJcKTTiRGQkqtQ 4096"));
    }
};

PD_TEST_MAIN(TestLocalPlacement)
#include "tst_localplacement.moc"
