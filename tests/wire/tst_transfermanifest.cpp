/*
 * Checks how a transfer manifest is read from JSON, written back and summed up in one line of
 * text. The decoding tests start from the JSON of exampleManifestJson(): one compares each decoded
 * field and sends the record through encode() and decode() again, while the table-driven one swaps
 * a piece of that text and expects either a clean read or a given error kind and field. The
 * summary tests skip JSON and build their records with manifest(). QTest runs each private slot,
 * feeding it the rows of the slot with the same name plus _data.
 */
#include "wire/transfermanifest.h"

#include "testenvironment.h"
#include "wirefixtures.h"

#include <QTimeZone>

#include <QTest>

Q_DECLARE_METATYPE(DecodeError::Kind)
Q_DECLARE_METATYPE(TransferManifest::OperationType)

using namespace WireFixtures;

namespace {

using Status = TransferManifest::FileStatus;

} // namespace

class TestTransferManifest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesTheExample()
    {
        const Decoded<TransferManifest> decoded = TransferManifest::decode(exampleManifestJson());
        QVERIFY(decoded.ok());
        const TransferManifest &m = decoded.value();
        QCOMPARE(m.id, QStringLiteral("5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69"));
        QCOMPARE(m.operationType, TransferManifest::OperationType::folderPush);
        QCOMPARE(m.sourcePath, QStringLiteral("/home/me/Pictures/Trip"));
        QCOMPARE(m.destPath, QStringLiteral("/storage/emulated/0/DCIM"));
        QCOMPARE(m.deviceAddress, QStringLiteral("192.168.1.20"));
        QCOMPARE(m.devicePort, 53317);
        QCOMPARE(m.fingerprint, std::nullopt);
        // The JSON carries 757382400, a count of seconds from the start of 2001 in UTC: divided by
        // 86400 it gives 8766 days, which is 24 years with 6 leap days, hence 1 January 2025.
        QCOMPARE(m.createdAt, QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()));
        const QList<TransferManifest::FileEntry> files{
            {QStringLiteral("Trip/a.jpg"), 2048, Status::completed},
            {QStringLiteral("Trip/b.jpg"), 4096, Status::pending}};
        QCOMPARE(m.files, files);
        QCOMPARE(m.completedCount(), 1);
        QCOMPARE(m.pendingCount(), 1);
        // One of the two files is still pending, which is enough for the record to count as
        // incomplete.
        QVERIFY(m.isIncomplete());

        // The written form reads back as the same record.
        const Decoded<TransferManifest> again = TransferManifest::decode(m.encode());
        QVERIFY(again.ok());
        QCOMPARE(again.value(), m);
        // An unset fingerprint is left out of the written text altogether, not written as null,
        // although the decoder accepts null too.
        QVERIFY(!m.encode().contains("fingerprint"));
    }

    void fieldVariants_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<int>("kind"); // -1: reads
        QTest::addColumn<QString>("field");

        using K = DecodeError::Kind;
        // A row that should read carries -1 as its kind. The column is a plain int so that it can
        // hold this value beside the error kinds, and fieldVariants() treats every negative number
        // as success.
        const auto reads = [](const char *name, const char *from, const char *to) {
            QTest::newRow(name) << QByteArray(from) << QByteArray(to) << -1 << QString();
        };
        const auto fails = [](const char *name, const char *from, const char *to, K kind,
                              const char *field) {
            QTest::newRow(name) << QByteArray(from) << QByteArray(to) << int(kind)
                                << QString::fromLatin1(field);
        };
        // A key is added by replacing "createdAt" with the new pair followed by "createdAt"
        // itself, so the rest of the object stays as it was.
        reads("fingerprint null", R"("createdAt")", R"("fingerprint":null,"createdAt")");
        reads("fingerprint given", R"("createdAt")", R"("fingerprint":"AB:CD","createdAt")");
        reads("unknown key", R"("createdAt")", R"("note":[1,{}],"createdAt")");
        reads("pull", "folderPush", "folderPull");
        reads("createdAt with a fraction", "757382400", "757382400.5");
        // The piece removed includes its trailing comma; without that the text would no longer be
        // valid JSON and the row would not reach the missing-field check.
        fails("createdAt missing", R"("createdAt":757382400,)", "", K::missingField, "createdAt");
        fails("createdAt a string", "757382400", R"("757382400")", K::wrongType, "createdAt");
        // 1e300 is a proper JSON number, so the type is right and it is the value that is refused.
        // The quoted number in the row above fails earlier, on its type.
        fails("createdAt absurd", "757382400", "1e300", K::invalidValue, "createdAt");
        fails("unknown operation", "folderPush", "folderSync", K::invalidValue, "operationType");
        // Only the first file of the example is completed, so the replacement touches one entry
        // and the error path must name index 0.
        fails("unknown status", R"("status":"completed")", R"("status":"done")", K::invalidValue,
              "files[0].status");
        fails("port as text", "53317", R"("53317")", K::wrongType, "devicePort");
        fails("size with a fraction", "2048", "2048.5", K::wrongType, "files[0].size");
        fails("id missing", R"("id":"5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69",)", "", K::missingField,
              "id");
        // The original array is not deleted but moved under the key "ignored", which keeps the
        // brackets balanced. Since unknown keys are accepted, the object now found under "files"
        // is the only thing wrong.
        fails("files an object", R"("files":[)", R"("files":{"x":1},"ignored":[)", K::wrongType,
              "files");
        fails("fingerprint a number", R"("createdAt")", R"("fingerprint":1,"createdAt")",
              K::wrongType, "fingerprint");
    }

    void fieldVariants()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, kind);
        QFETCH(QString, field);
        QByteArray json = exampleManifestJson();
        // Without this check, a change to the example text could leave the replacement with
        // nothing to replace, and a row that expects success would pass without testing its
        // variant.
        QVERIFY(json.contains(from));
        json.replace(from, to);
        const Decoded<TransferManifest> decoded = TransferManifest::decode(json);
        if (kind < 0) {
            // The message asks for error() only when decoding failed, because the macro's second
            // argument may be evaluated even when the condition holds.
            QVERIFY2(decoded.ok(),
                     qPrintable(decoded.ok() ? QString() : decoded.error().description()));
            return;
        }
        QVERIFY(!decoded.ok());
        QCOMPARE(int(decoded.error().kind), kind);
        QCOMPARE(decoded.error().field, field);
    }

    void createdAtFraction()
    {
        // The table above only shows that a fractional time is accepted; here its value counts,
        // and the half second must survive as 500 milliseconds.
        QByteArray json = exampleManifestJson();
        json.replace("757382400", "757382400.5");
        const Decoded<TransferManifest> decoded = TransferManifest::decode(json);
        QVERIFY(decoded.ok());
        QCOMPARE(decoded->createdAt,
                 QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 500), QTimeZone::utc()));
    }

    void summaries_data()
    {
        using Type = TransferManifest::OperationType;
        QTest::addColumn<Type>("type");
        QTest::addColumn<QString>("sourcePath");
        QTest::addColumn<QList<Status>>("statuses");
        QTest::addColumn<QString>("summary");

        // Four completed, one skipped and five pending. The expected text counts against all ten
        // files, so the skipped one stays in the total: "4 of 10 files completed, 1 skipped".
        QList<Status> ten(10, Status::pending);
        ten[0] = ten[1] = ten[2] = ten[3] = Status::completed;
        ten[4] = Status::skipped;
        QTest::newRow("some completed")
            << Type::folderPush << QStringLiteral("/home/me/Trip") << ten
            << QStringLiteral("Send 'Trip' (4 of 10 files completed, 1 skipped)");
        QTest::newRow("none completed")
            << Type::folderPush << QStringLiteral("/home/me/Trip")
            << QList<Status>(10, Status::pending) << QStringLiteral("Send 'Trip' (10 files)");
        // The folder's name is still found when the path ends in a slash. Once any file is
        // completed the longer wording is used, and it gives the skipped count even when that is
        // 0.
        QTest::newRow("all completed, trailing slash")
            << Type::folderPush << QStringLiteral("/home/me/Trip/")
            << QList<Status>(3, Status::completed)
            << QStringLiteral("Send 'Trip' (3 of 3 files completed, 0 skipped)");
        QTest::newRow("no files") << Type::folderPush << QStringLiteral("Trip") << QList<Status>()
                                  << QStringLiteral("Send 'Trip' (0 files)");
        // The noun follows its number.
        QTest::newRow("one file") << Type::folderPush << QStringLiteral("Trip")
                                  << QList<Status>{Status::pending}
                                  << QStringLiteral("Send 'Trip' (1 file)");
        QTest::newRow("one of one completed")
            << Type::folderPush << QStringLiteral("Trip") << QList<Status>{Status::completed}
            << QStringLiteral("Send 'Trip' (1 of 1 file completed, 0 skipped)");
        // A folder that came from the phone was never sent: the question
        // names the way it went.
        QTest::newRow("from the phone, some completed")
            << Type::folderPull << QStringLiteral("/storage/emulated/0/Films") << ten
            << QStringLiteral("Copy 'Films' from the phone (4 of 10 files completed, 1 skipped)");
        QTest::newRow("from the phone, none completed")
            << Type::folderPull << QStringLiteral("/storage/emulated/0/Films/")
            << QList<Status>{Status::pending}
            << QStringLiteral("Copy 'Films' from the phone (1 file)");
    }

    void summaries()
    {
        QFETCH(TransferManifest::OperationType, type);
        QFETCH(QString, sourcePath);
        QFETCH(QList<Status>, statuses);
        QFETCH(QString, summary);
        // The id, address and port are fillers. The helper sets a source path of its own and no
        // operation type, so both are assigned from the row afterwards.
        TransferManifest m = manifest(QStringLiteral("x"), {}, 0, statuses);
        m.operationType = type;
        m.sourcePath = sourcePath;
        QCOMPARE(m.summary(), summary);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included below
// it, where the full class is known.
PD_TEST_MAIN(TestTransferManifest)
#include "tst_transfermanifest.moc"
