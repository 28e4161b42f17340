/*
 * Drives TransferManifestStore against temporary folders and judges it by the returned value, the
 * lines it logs and the files left behind. LogRecorder gives the store a function that writes into
 * the recorder, and the tests compare those lines as text, so wording, levels and the order of
 * context pairs are part of what is checked. Decoding matters here just as far as a load must get
 * past malformed files and name them. The lookup by device works on a list in memory and needs no
 * folder.
 */
#include "session/transfermanifeststore.h"
#include "wire/transfermanifest.h"

#include "platform/files/paths.h"
#include "tempfolder.h"
#include "testenvironment.h"
#include "wirefixtures.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <QTest>
#include <sys/stat.h>

// The folder of transfer records: what it loads, finds, removes and refuses.

using namespace WireFixtures;

namespace {

using Status = TransferManifest::FileStatus;

// What a store logged, one line per record, as "level message {context}".
struct LogRecorder
{
    QStringList lines;

    // The lambda captures this, so the recorder has to live at least as long as the store that
    // logs through it, and must not move meanwhile.
    LogFunction function()
    {
        return [this](LogLevel level, const QString &message,
                      const std::optional<LogContext> &context) {
            QString line = logLevelText(level) + QLatin1Char(' ') + message;
            // An absent context adds nothing to the line, whereas an empty one would add " {}".
            if (context) {
                QStringList pairs;
                for (auto it = context->cbegin(); it != context->cend(); ++it)
                    pairs.append(it.key() + QLatin1Char('=') + it.value().toString());
                line += QStringLiteral(" {") + pairs.join(QStringLiteral("; ")) + QLatin1Char('}');
            }
            lines.append(line);
        };
    }

    // Escaping lets a prefix hold characters such as braces without their meaning in a pattern.
    // Sorting drops the order of logging, which tests that need it read from lines.
    QStringList matching(const QString &prefix) const
    {
        QStringList found =
            lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
        found.sort();
        return found;
    }
};

// Gives a fixed order to compare with, whatever order the records were loaded in.
QStringList idsOf(const QList<TransferManifest> &list)
{
    QStringList ids;
    for (const TransferManifest &m : list)
        ids.append(m.id);
    ids.sort();
    return ids;
}

} // namespace

class TestTransferManifestStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadsOnlyIncompleteRecords()
    {
        TempFolder folder;
        const auto put = [&](const QString &name, const TransferManifest &m) {
            folder.write(name, m.encode());
        };
        const QString here = QStringLiteral("10.0.0.2");
        // A record is complete when its files are completed or skipped, and also when it has none,
        // as in empty.json. A failed file keeps failed.json among the results.
        put(QStringLiteral("done.json"),
            manifest(QStringLiteral("done"), here, 1, {Status::completed, Status::skipped}));
        put(QStringLiteral("empty.json"), manifest(QStringLiteral("empty"), here, 1, {}));
        put(QStringLiteral("failed.json"),
            manifest(QStringLiteral("failed"), here, 1, {Status::completed, Status::failed}));
        // The leading dot must not hide a record from the load.
        put(QStringLiteral(".hidden.json"),
            manifest(QStringLiteral(".hidden"), here, 1, {Status::pending}));
        // The ending .json is matched exactly, in lower case and at the end of the name; this file
        // and old.json.bak hold pending files and would be returned otherwise.
        put(QStringLiteral("upper.JSON"),
            manifest(QStringLiteral("upper"), here, 1, {Status::pending}));
        put(QStringLiteral("old.json.bak"),
            manifest(QStringLiteral("old"), here, 1, {Status::pending}));
        // A folder whose name ends in .json is neither opened as a record nor entered.
        put(QStringLiteral("sub.json/inner.json"),
            manifest(QStringLiteral("inner"), here, 1, {Status::pending}));
        // A record under another file name is read all the same.
        put(QStringLiteral("renamed.json"),
            manifest(QStringLiteral("other-id"), here, 1, {Status::pending}));
        // The bytes are kept in a variable so that the end of the test can compare them with the
        // file and show that loading left it unchanged.
        const QByteArray badStatus = exampleManifestJson("bad", "unknown");
        folder.write(QStringLiteral("bad.json"), badStatus);
        folder.write(QStringLiteral("garbage.json"), "not json at all");
        folder.write(QStringLiteral("truncated.json"), exampleManifestJson().left(40));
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
            // The leading separator and the closing brace stop a longer file name from matching by
            // chance.
            const QString tail = QStringLiteral("; file=") + QLatin1String(file) + QLatin1Char('}');
            QCOMPARE(skipped.filter(tail).size(), 1);
        }
        QVERIFY(skipped.filter(QStringLiteral("file=bad.json"))
                    .first()
                    .contains(QStringLiteral("“files[1].status” has an invalid value")));
        // The count covers the records returned, .hidden, failed and other-id, and not the three
        // malformed files.
        const QStringList found = log.matching(QStringLiteral("info Incomplete manifests found"));
        QCOMPARE(found.size(), 1);
        QVERIFY(found.first().contains(QStringLiteral("count=3")));
        // That is three warnings plus the info line, which leaves no room for a line about the
        // pipe, the folder or the finished records.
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
        // Both cases return an empty list, and the log tells them apart: the existing folder
        // reports a count of 0 at info level, the missing one a debug line.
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
        // Checked after a store has been made with the default folder, which must then exist as a
        // directory. It must also lie under the test root, so the run stays off a user's real
        // records.
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(expected.startsWith(TestEnvironment::root()));
    }

    void firstForDevice_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("id"); // null: none

        // Two records fit, first and second, and list order decides between them.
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
        // The first entry shares its address but not its port with the record wanted in the first
        // row, so both parts have to be compared.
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
        // A null id in the row stands for no match, so the row and the result must agree before
        // the ids are compared.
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
        folder.write(QStringLiteral("keep.json"), "{}");
        // An empty optional means the file was removed; otherwise the result holds the error text,
        // as the second call shows.
        QCOMPARE(store.remove(id), std::nullopt);
        QCOMPARE(folder.files(), QStringList{QStringLiteral("keep.json")});
        // Already gone: reported, nothing else touched.
        QVERIFY(store.remove(id).has_value());
        QCOMPARE(folder.files(), QStringList{QStringLiteral("keep.json")});
        // Success and failure log one line each. The id is cut to 5B1C3E1A, its first 8
        // characters, and the wording of the error is not fixed.
        QCOMPARE(log.lines.size(), 2);
        QCOMPARE(log.lines.at(0), QStringLiteral("info Manifest removed {id=5B1C3E1A}"));
        QVERIFY(log.lines.at(1).startsWith(QStringLiteral("warn Manifest remove failed {error=")));
        QVERIFY(log.lines.at(1).endsWith(QStringLiteral("; id=5B1C3E1A}")));
    }

    void refusesIdsThatAreNotFileNames_data()
    {
        // The store adds .json to the id to name a file in its folder, so an id that is empty, is
        // a dot name or holds a slash or NUL must be refused.
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("slash") << QStringLiteral("/");
        QTest::newRow("parent") << QStringLiteral("../victim");
        QTest::newRow("inside a folder") << QStringLiteral("sub/victim");
        QTest::newRow("absolute") << QStringLiteral("/tmp/victim");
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
        // The bait must exist beforehand, or a deletion outside the intended name would go
        // unnoticed. For example, "sub/victim" would reach transfers/sub/victim.json and "/" would
        // reach transfers/.json.
        for (const QString &file : bait)
            root.write(file, "{}");
        QVERIFY(TransferManifestStore::idProblem(id).has_value());
        LogRecorder log;
        const std::optional<QString> error =
            TransferManifestStore(storeFolder, log.function()).remove(id);
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        // The refusal itself is logged as a failed removal, so it leaves a trace besides the
        // returned text.
        QCOMPARE(log.matching(QStringLiteral("warn Manifest remove failed")).size(), 1);
        for (const QString &file : bait)
            QVERIFY2(root.exists(file), qPrintable(file));
        // The counterpart to the refused rows: dots at the start are allowed as long as the id
        // isn't just "." or "..".
        QVERIFY(!TransferManifestStore::idProblem(QStringLiteral("..a")).has_value());
    }
};

// The moc output included below needs the complete class, so it has to stay after the definition.
PD_TEST_MAIN(TestTransferManifestStore)
#include "tst_transfermanifeststore.moc"
