/*
 * Checks how a transfer record is decoded from JSON, written back and put into words, and how a
 * folder of such records is loaded, searched and pruned. The decoding tests alter a piece of one
 * valid JSON text, so a failing row points at a single field. The store tests fill a temporary
 * folder, hand the store a log function and compare what it returned, what it logged and what is
 * left on disk. Slots whose names end in _data supply rows to the slot of the same name, so column
 * names and types must match what that slot fetches.
 */
#include "session/transfermanifeststore.h"
#include "wire/transfermanifest.h"

#include "platform/paths.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <QTest>
#include <sys/stat.h>

Q_DECLARE_METATYPE(DecodeError::Kind)
Q_DECLARE_METATYPE(TransferManifest::OperationType)

namespace {

using Status = TransferManifest::FileStatus;

// The example record: a push of "Trip" to 192.168.1.20:53317 begun on
// 1 January 2025, one file done and one pending.
QByteArray exampleJson(const QByteArray &id = "5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69",
                       const QByteArray &statusB = "pending")
{
    // Both arguments are pasted in unescaped, so they must be valid inside a JSON string.
    // fieldVariants_data() searches for exact pieces of this text, so a change here can break its
    // rows. There is no fingerprint key, which lets decodesTheExample() check that an absent one
    // reads as nullopt. createdAt counts seconds from the start of 2001 in UTC: 24 years are 8766
    // days, and 8766 × 86400 = 757382400.
    return R"({"id":")" + id +
           R"(","operationType":"folderPush",)"
           R"("sourcePath":"/home/me/Pictures/Trip","destPath":"/storage/emulated/0/DCIM",)"
           R"("deviceAddress":"192.168.1.20","devicePort":53317,"createdAt":757382400,)"
           R"("files":[{"relativePath":"Trip/a.jpg","size":2048,"status":"completed"},)"
           R"({"relativePath":"Trip/b.jpg","size":4096,"status":")" +
           statusB + R"("}]})";
}

// operationType isn't set here and keeps the type's default, so a test that depends on it must
// assign it afterwards, as summaries() does. The id has no tie to the name of the file the record
// is later written to.
TransferManifest manifest(const QString &id, const QString &address, qint64 port,
                          QList<Status> statuses)
{
    TransferManifest m;
    m.id = id;
    m.sourcePath = QStringLiteral("/home/me/Trip");
    m.destPath = QStringLiteral("/storage/emulated/0");
    m.deviceAddress = address;
    m.devicePort = port;
    m.createdAt = TransferManifest::referenceDate();
    // One entry per status, in order: {completed, failed} gives f0 completed and f1 failed. An
    // empty list gives a record without files.
    for (qsizetype i = 0; i < statuses.size(); ++i)
        m.files.append({QStringLiteral("f%1").arg(i), 1, statuses.at(i)});
    return m;
}

// What a store logged, one line per record, as "level message {context}".
struct LogRecorder
{
    QStringList lines;

    // The returned function holds a pointer to this recorder, which must therefore stay in place
    // and outlive the store. The tests declare the recorder first, as locals are destroyed in
    // reverse order.
    LogFunction function()
    {
        return [this](LogLevel level, const QString &message,
                      const std::optional<LogContext> &context) {
            QString line = logLevelText(level) + QLatin1Char(' ') + message;
            // A message without a context gets no braces. Pairs keep the context's iteration
            // order, and the expected texts count on it: count before ids, error before id, file
            // last.
            if (context) {
                QStringList pairs;
                for (auto it = context->cbegin(); it != context->cend(); ++it)
                    pairs.append(it.key() + QLatin1Char('=') + it.value().toString());
                line += QStringLiteral(" {") + pairs.join(QStringLiteral("; ")) + QLatin1Char('}');
            }
            lines.append(line);
        };
    }

    // The prefix becomes a regular expression, so it is escaped, and the caret ties it to the
    // start of the line. The result is sorted and says nothing about the order of logging; use
    // lines for that.
    QStringList matching(const QString &prefix) const
    {
        QStringList found =
            lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
        found.sort();
        return found;
    }
};

// Sorting keeps the comparison independent of the order in which the store returns its records.
QStringList idsOf(const QList<TransferManifest> &list)
{
    QStringList ids;
    for (const TransferManifest &m : list)
        ids.append(m.id);
    ids.sort();
    return ids;
}

} // namespace

class TestTransferManifest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesTheExample()
    {
        const Decoded<TransferManifest> decoded = TransferManifest::decode(exampleJson());
        QVERIFY(decoded.ok());
        const TransferManifest &m = decoded.value();
        QCOMPARE(m.id, QStringLiteral("5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69"));
        QCOMPARE(m.operationType, TransferManifest::OperationType::folderPush);
        QCOMPARE(m.sourcePath, QStringLiteral("/home/me/Pictures/Trip"));
        QCOMPARE(m.destPath, QStringLiteral("/storage/emulated/0/DCIM"));
        QCOMPARE(m.deviceAddress, QStringLiteral("192.168.1.20"));
        QCOMPARE(m.devicePort, 53317);
        QCOMPARE(m.fingerprint, std::nullopt);
        QCOMPARE(m.createdAt, QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()));
        // The list is compared with its order. One file done and one pending give the two counts
        // of 1, and a single pending file is enough to make the record incomplete.
        const QList<TransferManifest::FileEntry> files{
            {QStringLiteral("Trip/a.jpg"), 2048, Status::completed},
            {QStringLiteral("Trip/b.jpg"), 4096, Status::pending}};
        QCOMPARE(m.files, files);
        QCOMPARE(m.completedCount(), 1);
        QCOMPARE(m.pendingCount(), 1);
        QVERIFY(m.isIncomplete());

        // The written form reads back as the same record.
        const Decoded<TransferManifest> again = TransferManifest::decode(m.encode());
        QVERIFY(again.ok());
        QCOMPARE(again.value(), m);
        // An absent fingerprint is left out of the written text, not written as null.
        QVERIFY(!m.encode().contains("fingerprint"));
    }

    void fieldVariants_data()
    {
        // Each row replaces from with to in the example text. For a row that must fail, field is
        // the path of the value at fault, with list positions counted from 0, so files[0].size
        // belongs to the first file.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<int>("kind"); // -1: reads
        QTest::addColumn<QString>("field");

        using K = DecodeError::Kind;
        const auto reads = [](const char *name, const char *from, const char *to) {
            QTest::newRow(name) << QByteArray(from) << QByteArray(to) << -1 << QString();
        };
        const auto fails = [](const char *name, const char *from, const char *to, K kind,
                              const char *field) {
            QTest::newRow(name) << QByteArray(from) << QByteArray(to) << int(kind)
                                << QString::fromLatin1(field);
        };
        // These rows insert a key by replacing "createdAt" with a new pair followed by "createdAt"
        // again, which keeps the JSON well formed. A null fingerprint is accepted like an absent
        // one.
        reads("fingerprint null", R"("createdAt")", R"("fingerprint":null,"createdAt")");
        reads("fingerprint given", R"("createdAt")", R"("fingerprint":"AB:CD","createdAt")");
        reads("unknown key", R"("createdAt")", R"("note":[1,{}],"createdAt")");
        reads("pull", "folderPush", "folderPull");
        reads("createdAt with a fraction", "757382400", "757382400.5");
        // The piece takes in the trailing comma, so the object stays valid JSON and the failure is
        // about the missing field, not the syntax.
        fails("createdAt missing", R"("createdAt":757382400,)", "", K::missingField, "createdAt");
        fails("createdAt a string", "757382400", R"("757382400")", K::wrongType, "createdAt");
        // 1e300 is a proper JSON number, so its type is right, but it is far too large for a date.
        // Hence invalidValue here and wrongType for the quoted number above.
        fails("createdAt absurd", "757382400", "1e300", K::invalidValue, "createdAt");
        fails("unknown operation", "folderPush", "folderSync", K::invalidValue, "operationType");
        fails("unknown status", R"("status":"completed")", R"("status":"done")", K::invalidValue,
              "files[0].status");
        fails("port as text", "53317", R"("53317")", K::wrongType, "devicePort");
        // A size must be a whole number, whereas createdAt may carry a fraction.
        fails("size with a fraction", "2048", "2048.5", K::wrongType, "files[0].size");
        fails("id missing", R"("id":"5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69",)", "", K::missingField,
              "id");
        // The old array becomes the value of an extra key, "ignored", so that the text stays well
        // formed. Unknown keys are passed over, which leaves the object under files as the one
        // thing to report.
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
        QByteArray json = exampleJson();
        // Without this check, a row whose piece no longer occurs in the example would test the
        // unchanged text, and a row that expects success would pass without testing anything.
        // replace() changes each occurrence, so a piece should occur just once.
        QVERIFY(json.contains(from));
        json.replace(from, to);
        const Decoded<TransferManifest> decoded = TransferManifest::decode(json);
        if (kind < 0) {
            // The message may be evaluated even when the check passes, so the condition inside it
            // keeps error() from being called on a successful result.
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
        // The table row shows that a fraction is accepted; this shows that it is kept. 757382400.5
        // is half a second past midnight, so the time must be 00:00:00.500.
        QByteArray json = exampleJson();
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

        // Files 0 to 3 are completed, 4 is skipped and 5 to 9 stay pending. The skipped file
        // counts in the total but not among the completed, which gives "4 of 10 files completed, 1
        // skipped".
        QList<Status> ten(10, Status::pending);
        ten[0] = ten[1] = ten[2] = ten[3] = Status::completed;
        ten[4] = Status::skipped;
        QTest::newRow("some completed")
            << Type::folderPush << QStringLiteral("/home/me/Trip") << ten
            << QStringLiteral("Send 'Trip' (4 of 10 files completed, 1 skipped)");
        QTest::newRow("none completed")
            << Type::folderPush << QStringLiteral("/home/me/Trip")
            << QList<Status>(10, Status::pending) << QStringLiteral("Send 'Trip' (10 files)");
        // The name is the last part of the path, and a slash at the end must not leave it empty.
        // Once a file is completed, the skipped count is shown even when it is 0.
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
        // The summary shows neither id, address nor port, so their values don't matter here.
        TransferManifest m = manifest(QStringLiteral("x"), {}, 0, statuses);
        m.operationType = type;
        m.sourcePath = sourcePath;
        QCOMPARE(m.summary(), summary);
    }

    void loadsOnlyIncompleteRecords()
    {
        TempFolder folder;
        const auto put = [&](const QString &name, const TransferManifest &m) {
            folder.write(name, m.encode());
        };
        const QString here = QStringLiteral("10.0.0.2");
        // Skipped counts as settled, so this record has nothing left to do and isn't returned.
        // Neither is the next one, which has no files at all.
        put(QStringLiteral("done.json"),
            manifest(QStringLiteral("done"), here, 1, {Status::completed, Status::skipped}));
        put(QStringLiteral("empty.json"), manifest(QStringLiteral("empty"), here, 1, {}));
        // A failed file leaves its record incomplete even though nothing is pending.
        put(QStringLiteral("failed.json"),
            manifest(QStringLiteral("failed"), here, 1, {Status::completed, Status::failed}));
        // Qt's directory listings leave out names with a leading dot unless hidden files are asked
        // for, yet this record must be found.
        put(QStringLiteral(".hidden.json"),
            manifest(QStringLiteral(".hidden"), here, 1, {Status::pending}));
        // The suffix is matched with regard to case and must end the name, so this file and
        // old.json.bak are passed over although their contents are valid.
        put(QStringLiteral("upper.JSON"),
            manifest(QStringLiteral("upper"), here, 1, {Status::pending}));
        put(QStringLiteral("old.json.bak"),
            manifest(QStringLiteral("old"), here, 1, {Status::pending}));
        // Here sub.json is a folder. Despite its suffix it must neither be reported as malformed
        // nor searched for records.
        put(QStringLiteral("sub.json/inner.json"),
            manifest(QStringLiteral("inner"), here, 1, {Status::pending}));
        // A record under another file name is read all the same.
        put(QStringLiteral("renamed.json"),
            manifest(QStringLiteral("other-id"), here, 1, {Status::pending}));
        const QByteArray badStatus = exampleJson("bad", "unknown");
        folder.write(QStringLiteral("bad.json"), badStatus);
        folder.write(QStringLiteral("garbage.json"), "not json at all");
        // Forty bytes end inside the id: 7 come before its value, so 33 of its 36 characters
        // remain and the string is never closed.
        folder.write(QStringLiteral("truncated.json"), exampleJson().left(40));
        // Reading a pipe would wait for a writer forever.
        QCOMPARE(
            ::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe.json"))).constData(),
                     0600),
            0);

        LogRecorder log;
        const TransferManifestStore store(folder.path(), log.function());
        QCOMPARE(idsOf(store.loadIncomplete()),
                 (QStringList{QStringLiteral(".hidden"), QStringLiteral("failed"),
                              QStringLiteral("other-id")}));
        // Each malformed file is named in a line of its own; files that are
        // not records, and complete records, pass silently.
        const QStringList skipped = log.matching(QStringLiteral("warn Manifest skipped"));
        QCOMPARE(skipped.size(), 3);
        for (const char *file : {"bad.json", "garbage.json", "truncated.json"}) {
            // The text runs from the separator before the key to the closing brace, so the file
            // name must match in full and be the last pair of the context.
            const QString tail = QStringLiteral("; file=") + QLatin1String(file) + QLatin1Char('}');
            QCOMPARE(skipped.filter(tail).size(), 1);
        }
        QVERIFY(skipped.filter(QStringLiteral("file=bad.json"))
                    .first()
                    .contains(QStringLiteral("“files[1].status” has an invalid value")));
        const QStringList found = log.matching(QStringLiteral("info Incomplete manifests found"));
        QCOMPARE(found.size(), 1);
        QVERIFY(found.first().contains(QStringLiteral("count=3")));
        // Three warnings and one info line. A remark about the pipe, the folder or a complete
        // record would raise the count.
        QCOMPARE(log.lines.size(), 4);
        // Nothing is cleaned up behind the user's back.
        QCOMPARE(folder.read(QStringLiteral("bad.json")), badStatus);
        QVERIFY(folder.exists(QStringLiteral("done.json")));
        QVERIFY(folder.exists(QStringLiteral("garbage.json")));
    }

    void emptyOrMissingFolder()
    {
        TempFolder folder;
        LogRecorder log;
        // An empty folder gives the info line with a count of 0, while a missing one gives a debug
        // line without a context. Comparing the whole list also fixes one line per call, in the
        // order of the calls.
        QVERIFY(TransferManifestStore(folder.path(), log.function()).loadIncomplete().isEmpty());
        QVERIFY(TransferManifestStore(folder.filePath(QStringLiteral("missing")), log.function())
                    .loadIncomplete()
                    .isEmpty());
        QCOMPARE(log.lines,
                 (QStringList{QStringLiteral("info Incomplete manifests found {count=0; ids=}"),
                              QStringLiteral("debug No manifest directory or empty")}));
    }

    void defaultFolder()
    {
        const QString expected = Paths::applicationDirectory() + QStringLiteral("/transfers");
        QCOMPARE(TransferManifestStore::defaultDirectory(), expected);
        QCOMPARE(TransferManifestStore().directory(), expected);
        // The default folder must exist by now, not just be a path. The next check ties it to the
        // test environment's root, away from a user's own records.
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(expected.startsWith(TestEnvironment::root()));
    }

    void firstForDevice_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("id"); // null: none

        // Both first and second in the list have this address and port; the earlier one wins.
        QTest::newRow("address and port")
            << QStringLiteral("192.168.1.20") << qint64(53317) << QStringLiteral("first");
        QTest::newRow("same address, other port")
            << QStringLiteral("192.168.1.20") << qint64(53318) << QStringLiteral("port");
        QTest::newRow("same port, other address")
            << QStringLiteral("192.168.1.21") << qint64(53317) << QStringLiteral("address");
        QTest::newRow("unknown phone")
            << QStringLiteral("192.168.1.99") << qint64(53317) << QString();
        QTest::newRow("address as text, not a prefix")
            << QStringLiteral("192.168.1.2") << qint64(53317) << QString();
    }

    void firstForDevice()
    {
        QFETCH(QString, address);
        QFETCH(qint64, port);
        QFETCH(QString, id);
        // The order matters: port comes before first with the same address, so a search by address
        // alone would return the wrong record.
        const QList<TransferManifest> list{
            manifest(QStringLiteral("port"), QStringLiteral("192.168.1.20"), 53318,
                     {Status::pending}),
            manifest(QStringLiteral("first"), QStringLiteral("192.168.1.20"), 53317,
                     {Status::pending}),
            manifest(QStringLiteral("address"), QStringLiteral("192.168.1.21"), 53317,
                     {Status::pending}),
            manifest(QStringLiteral("second"), QStringLiteral("192.168.1.20"), 53317,
                     {Status::failed}),
        };
        const std::optional<TransferManifest> found =
            TransferManifestStore::firstForDevice(list, address, port);
        // No match is expected just when the id is null; an empty but non-null id would demand
        // one.
        QCOMPARE(found.has_value(), !id.isNull());
        if (found)
            QCOMPARE(found->id, id);
    }

    void removes()
    {
        TempFolder folder;
        LogRecorder log;
        const TransferManifestStore store(folder.path(), log.function());
        const QString id = QStringLiteral("5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69");
        folder.write(id + QStringLiteral(".json"),
                     manifest(id, QStringLiteral("10.0.0.2"), 1, {Status::pending}).encode());
        // This neighbour shows that remove() takes away the file named after the id and nothing
        // else.
        folder.write(QStringLiteral("keep.json"), "{}");
        QCOMPARE(store.remove(id), std::nullopt);
        QCOMPARE(folder.files(), QStringList{QStringLiteral("keep.json")});
        // Already gone: reported, nothing else touched.
        QVERIFY(store.remove(id).has_value());
        QCOMPARE(folder.files(), QStringList{QStringLiteral("keep.json")});
        // One line per call. The log shows just the first 8 characters of the id, and the error
        // text in the second line is left open by checking its two ends.
        QCOMPARE(log.lines.size(), 2);
        QCOMPARE(log.lines.at(0), QStringLiteral("info Manifest removed {id=5B1C3E1A}"));
        QVERIFY(log.lines.at(1).startsWith(QStringLiteral("warn Manifest remove failed {error=")));
        QVERIFY(log.lines.at(1).endsWith(QStringLiteral("; id=5B1C3E1A}")));
    }

    void refusesIdsThatAreNotFileNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("slash") << QStringLiteral("/");
        QTest::newRow("parent") << QStringLiteral("../victim");
        QTest::newRow("inside a folder") << QStringLiteral("sub/victim");
        QTest::newRow("absolute") << QStringLiteral("/tmp/victim");
        // File names passed to the system end at the first NUL, so this id could stand for another
        // file than its full text says. The outer QString gives the value the column's type.
        QTest::newRow("NUL") << QString(QStringLiteral("victim") + QChar(u'\0') +
                                        QStringLiteral("x"));
    }

    void refusesIdsThatAreNotFileNames()
    {
        QFETCH(QString, id);
        TempFolder root;
        const QString storeFolder = root.filePath(QStringLiteral("transfers"));
        // Files the refused ids would name if they were used as paths.
        const QStringList bait{QStringLiteral("victim.json"), QStringLiteral("transfers/.json"),
                               QStringLiteral("transfers/sub/victim.json"),
                               QStringLiteral("transfers/victim.json"),
                               QStringLiteral("transfers/...json")};
        // As a path, "../victim" would lead from transfers to victim.json in the root, an empty id
        // to transfers/.json and ".." to transfers/...json.
        for (const QString &file : bait)
            root.write(file, "{}");
        QVERIFY(TransferManifestStore::idProblem(id).has_value());
        LogRecorder log;
        const std::optional<QString> error =
            TransferManifestStore(storeFolder, log.function()).remove(id);
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        // A refusal is logged like a removal that failed on disk, once per call.
        QCOMPARE(log.matching(QStringLiteral("warn Manifest remove failed")).size(), 1);
        for (const QString &file : bait)
            QVERIFY2(root.exists(file), qPrintable(file));
        // "..a" is an ordinary file name, so the check must judge the whole id and not its leading
        // dots.
        QVERIFY(!TransferManifestStore::idProblem(QStringLiteral("..a")).has_value());
    }
};

// Q_OBJECT is used in a source file here, so moc's output has to be included after the class is
// defined.
PD_TEST_MAIN(TestTransferManifest)
#include "tst_transfermanifest.moc"
