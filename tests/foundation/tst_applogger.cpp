/*
 * Checks logging from pure text to real output: the JSON line of a record, the system log text,
 * the fields that arrive at a fake journal socket, and the lines in the log file. Most tests are
 * tables, where a _data method fills the rows that its partner fetches by column name. The
 * shared-logger test reads a file that earlier tests of the same process may have written to, so
 * it looks only at the first line and the last ones. The remaining tests cover version and
 * category texts, prefix cutting and host name parsing.
 */
#include "fakejournal.h"
#include "foundation/applogger.h"
#include "foundation/logrecord.h"
#include "platform/system/hostinfo.h"
#include "platform/system/systemlog.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// QTest columns carry their values through Qt's meta type system, so the types used in addColumn
// and QFETCH have to be declared to it.
Q_DECLARE_METATYPE(LogLevel)
Q_DECLARE_METATYPE(LogCategory)
Q_DECLARE_METATYPE(std::optional<LogContext>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Expected JSON written with single quotes, which the records never hold.
QByteArray Q(const char *text)
{
    // Only quotes change. A backslash passes through, so an escaped slash in the expected JSON
    // needs just the usual doubling in C++ source.
    return QByteArray(text).replace('\'', '"');
}

qint64 sampleTime()
{
    // Fixed to UTC so that the expected text is the same in every time zone; the 123 milliseconds
    // must come out as .123Z.
    return QDateTime(QDate(2025, 3, 4), QTime(8, 15, 30, 123), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

class TestAppLogger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordFormat_data()
    {
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<LogCategory>("category");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<LogContext>>("context");
        QTest::addColumn<QByteArray>("expected"); // "V" stands for the build tag; "" for none

        // The top-level keys are in alphabetical order too, cat to v, not in the order of
        // jsonLine's arguments.
        QTest::newRow("no context, no data key")
            << LogLevel::info << LogCategory::app << QStringLiteral("Session started")
            << std::optional<LogContext>()
            << QByteArray(Q("{'cat':'app','lvl':'info','msg':'Session started',"
                            "'ts':'2025-03-04T08:15:30.123Z','v':'V'}"));
        // An empty context is not a missing one: it gives data as {}, while nullopt gives no data
        // key at all.
        QTest::newRow("empty context, empty data")
            << LogLevel::debug << LogCategory::fileProvider << QStringLiteral("x")
            << std::optional<LogContext>(LogContext{})
            << QByteArray(Q("{'cat':'fileProvider','data':{},'lvl':'debug','msg':'x',"
                            "'ts':'2025-03-04T08:15:30.123Z','v':'V'}"));
        // count is given first but alias must come out first, so the row fails if insertion order
        // leaks through.
        QTest::newRow("keys sorted inside data")
            << LogLevel::warn << LogCategory::transfer << QStringLiteral("Batch")
            << std::optional<LogContext>(
                   LogContext{{QStringLiteral("count"), 3}, {QStringLiteral("alias"), "Pixel"}})
            << QByteArray(Q("{'cat':'transfer','data':{'alias':'Pixel','count':3},'lvl':'warn',"
                            "'msg':'Batch','ts':'2025-03-04T08:15:30.123Z','v':'V'}"));
        // JSON allows a bare slash, but the expected line has it escaped in the message as well as
        // in the data values.
        QTest::newRow("every slash escaped")
            << LogLevel::error << LogCategory::fileOps << QStringLiteral("Moved a/b")
            << std::optional<LogContext>(LogContext{{QStringLiteral("path"), "/home/u"}})
            << QByteArray(Q("{'cat':'fileOps','data':{'path':'\\/home\\/u'},'lvl':'error',"
                            "'msg':'Moved a\\/b','ts':'2025-03-04T08:15:30.123Z','v':'V'}"));
        QTest::newRow("UTF-8 kept, only what JSON needs escaped")
            << LogLevel::info << LogCategory::network
            << QString::fromUtf8("Café \"q\" \\ \t\n\x01 😀") << std::optional<LogContext>()
            << QByteArray("{\"cat\":\"network\",\"lvl\":\"info\",\"msg\":\"Caf\xc3\xa9 \\\"q\\\" "
                          "\\\\ \\t\\n\\u0001 \xf0\x9f\x98\x80\",\"ts\":\"2025-03-04T08:15:30."
                          "123Z\",\"v\":\"V\"}");
        // The integers are chosen to break a detour through double: 9007199254740993 is 2^53 + 1
        // and would turn into 9007199254740992. The quint64 maximum also does not fit a qint64. A
        // whole double such as 2.0 is written as 2.
        QTest::newRow("value kinds")
            << LogLevel::info << LogCategory::security << QStringLiteral("m")
            << std::optional<LogContext>(LogContext{
                   {QStringLiteral("b"), false},
                   {QStringLiteral("big"), qint64(9007199254740993)},
                   {QStringLiteral("d"), 0.1},
                   {QStringLiteral("max"), std::numeric_limits<quint64>::max()},
                   {QStringLiteral("n"), -7},
                   {QStringLiteral("whole"), 2.0},
               })
            << QByteArray(Q("{'cat':'security','data':{'b':false,'big':9007199254740993,"
                            "'d':0.1,'max':18446744073709551615,'n':-7,'whole':2},'lvl':'info',"
                            "'msg':'m','ts':'2025-03-04T08:15:30.123Z','v':'V'}"));
        // JSON has no notation for NaN, so jsonLine gives no value at all; the empty expected text
        // stands for that.
        QTest::newRow("non-finite number drops the record")
            << LogLevel::info << LogCategory::ui << QStringLiteral("m")
            << std::optional<LogContext>(LogContext{{QStringLiteral("x"), std::nan("")}})
            << QByteArray();
    }
    void recordFormat()
    {
        QFETCH(LogLevel, level);
        QFETCH(LogCategory, category);
        QFETCH(QString, message);
        QFETCH(std::optional<LogContext>, context);
        QFETCH(QByteArray, expected);

        const auto line = LogRecord::jsonLine(sampleTime(), level, category, message, context);
        if (expected.isEmpty()) {
            QVERIFY(!line);
            return;
        }
        // Matches the key together with its value, so a V elsewhere in a record stays untouched,
        // and the rows need no change when the build tag does.
        expected.replace(QByteArray("\"v\":\"V\""),
                         QByteArray("\"v\":\"" + buildTag().toUtf8() + '"'));
        QVERIFY(line);
        QCOMPARE(*line, expected + '\n');
        // Whatever the escaping, it must read back as the same values.
        const QJsonObject object = QJsonDocument::fromJson(*line).object();
        QCOMPARE(object.value(QStringLiteral("msg")).toString(), message);
        QCOMPARE(object.contains(QStringLiteral("data")), context.has_value());
    }

    void systemLogText_data()
    {
        QTest::addColumn<std::optional<LogContext>>("context");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no context")
            << std::optional<LogContext>() << QStringLiteral("[discovery] Found");
        // Here an empty context and a missing one give the same text: neither adds the bar.
        QTest::newRow("empty context")
            << std::optional<LogContext>(LogContext{}) << QStringLiteral("[discovery] Found");
        // Unlike the JSON line, this text keeps 2.0 as 2.0, and the blank in Pixel 8 is neither
        // quoted nor escaped.
        QTest::newRow("entries")
            << std::optional<LogContext>(LogContext{{QStringLiteral("alias"), "Pixel 8"},
                                                    {QStringLiteral("count"), 3},
                                                    {QStringLiteral("ok"), true},
                                                    {QStringLiteral("ratio"), 2.0},
                                                    {QStringLiteral("small"), 0.1}})
            << QStringLiteral("[discovery] Found | alias=Pixel 8 count=3 ok=true ratio=2.0 "
                              "small=0.1");
    }
    void systemLogText()
    {
        QFETCH(std::optional<LogContext>, context);
        QFETCH(QString, expected);
        QCOMPARE(LogRecord::systemLogText(LogCategory::discovery, QStringLiteral("Found"), context),
                 expected);
    }

    // Lines reach the journal socket with their type and category, and only
    // when the logging rules enable their level.
    void systemLogLines_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("priority");
        QTest::newRow("info") << QString() << LogLevel::info << QStringLiteral("Hello") << true
                              << 6;
        // warn goes out as priority 5, not as 4, which is the syslog number for a warning.
        QTest::newRow("warn is the default type")
            << QString() << LogLevel::warn << QStringLiteral("Careful") << true << 5;
        QTest::newRow("error") << QString() << LogLevel::error << QStringLiteral("Bad") << true
                               << 3;
        // The priority of an unsent line is never compared; the 7 only fills the column.
        QTest::newRow("debug off by default")
            << QString() << LogLevel::debug << QStringLiteral("Detail") << false << 7;
        // The rule names the subsystem followed by .ui, so it applies to the category of the
        // logger built in the test. Another category there would need other rules here.
        QTest::newRow("debug on by rule")
            << QStringLiteral("example.moorhaven.transfer.mac.ui.debug=true") << LogLevel::debug
            << QStringLiteral("Detail") << true << 7;
        QTest::newRow("info off by rule")
            << QStringLiteral("example.moorhaven.transfer.mac.ui.info=false") << LogLevel::info
            << QStringLiteral("Hello") << false << 6;
        // A plain NAME=value field of the journal's native protocol ends at a line feed, so this
        // message needs the length-prefixed form to arrive in one piece.
        QTest::newRow("line feeds kept whole")
            << QString() << LogLevel::error << QStringLiteral("two\nlines") << true << 3;
    }
    void systemLogLines()
    {
        QFETCH(QString, rules);
        QFETCH(LogLevel, level);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        QFETCH(int, priority);

        TempFolder folder;
        FakeJournal journal(folder.path());
        QLoggingCategory::setFilterRules(rules);
        const AppLogger logger(LogCategory::ui);
        // The slash must arrive unescaped as k=v/w, where the JSON record would hold a backslash
        // before it.
        logger.log(level, message, LogContext{{QStringLiteral("k"), "v/w"}});
        // A marker that always passes: what arrives first tells whether the
        // line before it was sent.
        logger.error(QStringLiteral("marker"));
        // Filter rules are process-wide. They are cleared before the first check because a failing
        // QCOMPARE returns at once and would leave this row's rules to later tests.
        QLoggingCategory::setFilterRules(QString());

        auto fields = journal.receive();
        if (sent) {
            QCOMPARE(fields.value("MESSAGE"),
                     (QStringLiteral("[ui] ") + message + QStringLiteral(" | k=v/w")).toUtf8());
            QCOMPARE(fields.value("PRIORITY"), QByteArray::number(priority));
            QCOMPARE(fields.value("LOG_SUBSYSTEM"), QByteArray("example.moorhaven.transfer.mac"));
            QCOMPARE(fields.value("LOG_CATEGORY"), QByteArray("ui"));
            fields = journal.receive();
        }
        // In a sent row the marker must be the very next entry, which also rules out a line that
        // was sent twice or split in two.
        QCOMPARE(fields.value("MESSAGE"), QByteArray("[ui] marker"));
    }

    // The shared loggers write through the one file writer; the first line a
    // process writes is its session record, whichever category logs first
    // (here a test logger of category ui, in systemLogLines).
    void sharedLoggerStartsWithSession()
    {
        AppLogger::transfer().warn(QStringLiteral("first"), {{QStringLiteral("path"), "/x"}});
        AppLogger::ui().info(QStringLiteral("second"));
        // The file is read back right away, so the records logged above must be written out first.
        AppLogger::flush();

        QFile file(logsDirectory() + QStringLiteral("/pelicandrop.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Makes sure the directory lies under the test root, so the lines checked below are not
        // from the user's own logs.
        QVERIFY(logsDirectory().startsWith(TestEnvironment::root()));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The session record, the two records logged here and the empty piece after the final line
        // feed make 4, the least possible even when this test runs alone.
        QVERIFY(lines.size() >= 4);
        // host comes first because the data keys are sorted; os and platform follow it.
        QVERIFY(lines[0].startsWith(Q("{'cat':'app','data':{'host':'")));
        const QJsonObject session = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(session.value(QStringLiteral("msg")).toString(),
                 QStringLiteral("Session started"));
        QCOMPARE(session.value(QStringLiteral("lvl")).toString(), QStringLiteral("info"));
        const QJsonObject data = session.value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("platform")).toString(), QStringLiteral("Linux"));
        QCOMPARE(data.value(QStringLiteral("os")).toString(), HostInfo::osVersion());
        QCOMPARE(data.value(QStringLiteral("host")).toString(), HostInfo::computerName());
        // Earlier tests of this process log too; these two came last.
        const qsizetype n = lines.size();
        // The empty piece sits at n - 1, which puts the two records at n - 3 and n - 2. With 4
        // pieces those are indexes 1 and 2, right after the session record.
        QVERIFY(
            lines[n - 3].startsWith(Q("{'cat':'transfer','data':{'path':'\\/x'},'lvl':'warn'")));
        QVERIFY(lines[n - 2].startsWith(Q("{'cat':'ui','lvl':'info','msg':'second'")));
        QCOMPARE(lines.last(), QByteArray()); // every record ends with a line feed
    }

    void versionTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("stamped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << std::optional<QString>() << QStringLiteral("0.0.0");
        // A stamp of blanks counts as missing and falls back to 0.0.0 instead of showing up as an
        // empty version.
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral(" "))
                               << QStringLiteral("0.0.0");
        QTest::newRow("stamped") << std::optional<QString>(QStringLiteral("1.2.0"))
                                 << QStringLiteral("1.2.0");
    }
    void versionTexts()
    {
        QFETCH(std::optional<QString>, stamped);
        QFETCH(QString, expected);
        QCOMPARE(appVersion(stamped), expected);
        QCOMPARE(appVersion(), QStringLiteral(PELICANDROP_VERSION));
        // Adjacent literals join at compile time: a PELICANDROP_VERSION of 1.2.0 would make this
        // v1.2.0-4721189-direct. The part after the version is fixed here, so a build with another
        // one fails.
        QCOMPARE(buildTag(), QStringLiteral("v" PELICANDROP_VERSION "-4721189-direct"));
    }

    void categoriesRoundTrip()
    {
        const QList<LogCategory> all = allLogCategories();
        QStringList texts;
        for (LogCategory c : all) {
            texts << logCategoryText(c);
            QCOMPARE(logCategoryFromText(logCategoryText(c)), std::optional(c));
        }
        // Pins the order as well as the spelling, so a category that is added, renamed or moved
        // needs the same change here.
        QCOMPARE(texts, QStringList({"discovery", "connection", "transfer", "security", "fileOps",
                                     "ui", "fileProvider", "network", "app"}));
        // Close to fileOps and fileProvider but equal to neither: unknown text gives nullopt, not
        // a fallback category.
        QCOMPARE(logCategoryFromText(QStringLiteral("File")), std::nullopt);
        QCOMPARE(logLevelText(LogLevel::warn), QStringLiteral("warn"));
    }

    void prefixes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        // 31 times three characters plus two makes 95, well over the limit of 20, which cuts after
        // the seventh AB.
        const QString fingerprint = QStringLiteral("AB:").repeated(31) + QStringLiteral("CD");
        QTest::newRow("fingerprint cut to 20") << fingerprint << 20 << fingerprint.left(20);
        QTest::newRow("short text whole")
            << QStringLiteral("ABCDE") << 20 << QStringLiteral("ABCDE");
        QTest::newRow("zero") << QStringLiteral("ABC") << 0 << QString();
        // A flag is two code points and four UTF-16 units, so a count of 2 must keep eight units.
        // Counting QChars would stop in the middle of the first flag.
        QTest::newRow("flags are one character each")
            << QString::fromUtf8("🇩🇪🇫🇷x") << 2 << QString::fromUtf8("🇩🇪🇫🇷");
        // The letter and its accent are two QChars but one character, so a count of 1 keeps both.
        QTest::newRow("combining mark stays with its letter")
            << QString::fromUtf8("e\u0301ab") << 1 << QString::fromUtf8("e\u0301");
    }
    void prefixes()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(stringPrefix(text, count), expected);
        // The same counts serve the three-item list: 20 is capped at 3, while 0, 1 and 2 are taken
        // as they are.
        QCOMPARE(arrayPrefix(QStringList{"a", "b", "c"}, count).size(), qMin(count, 3));
    }

    void prettyHostName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QByteArray("CHASSIS=laptop\n") << QString();
        QTest::newRow("plain") << QByteArray("PRETTY_HOSTNAME=Studio\n")
                               << QStringLiteral("Studio");
        // In the raw bytes the value has quotes around it and a backslash before the inner one.
        // The outer pair goes, the escaped quote stays as a plain one, and the key is found
        // although it is not on the first line.
        QTest::newRow("quoted with escapes")
            << QByteArray("CHASSIS=desktop\nPRETTY_HOSTNAME=\"Ann\\\"s Desk\"\n")
            << QStringLiteral("Ann\"s Desk");
    }
    void prettyHostName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, expected);
        QCOMPARE(HostInfo::prettyHostName(machineInfo), expected);
    }
};

PD_TEST_MAIN(TestAppLogger)
#include "tst_applogger.moc"
