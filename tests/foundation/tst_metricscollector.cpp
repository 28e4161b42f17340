/*
 * Checks how the collector turns metric and diagnostic payloads into log records and JSON files
 * under Logs. init() gives each test a fresh folder, recorder and collector, and fixes the
 * collector's clock at kSavedAt so that file names are predictable. Payloads go in by direct calls
 * or through the shared MetricSource; the tests then compare the recorded log lines and, where the
 * content matters, the saved bytes.
 */
#include "foundation/metricscollector.h"
#include "logrecorder.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QTest>
#include <QTimeZone>

using Records = QList<LogRecorder::Record>;

namespace {

// Begin and end are in UTC so that their logged text, offset +0000 included, does not depend on
// the time zone of the test machine.
const QDateTime kBegin(QDate(2025, 3, 4), QTime(0, 0), QTimeZone::utc());
const QDateTime kEnd(QDate(2025, 3, 5), QTime(0, 0), QTimeZone::utc());
// 14:05:09 local time on 4 March 2025.
const QDateTime kSavedAt(QDate(2025, 3, 4), QTime(14, 5, 9));

LogContext span()
{
    return {{QStringLiteral("timeStampBegin"), QStringLiteral("2025-03-04 00:00:00 +0000")},
            {QStringLiteral("timeStampEnd"), QStringLiteral("2025-03-05 00:00:00 +0000")}};
}

LogContext with(LogContext context, const LogContext &more)
{
    context.insert(more);
    return context;
}

LogRecorder::Record saved(const QString &file, qsizetype size)
{
    // The size is the byte count of the JSON text: {"a":1} gives 7.
    return {LogLevel::debug, QStringLiteral("MetricKit payload saved"),
            LogContext{{QStringLiteral("file"), file}, {QStringLiteral("size"), size}}};
}

} // namespace

// Payloads are made up here: nothing on this platform delivers any.
class TestMetricsCollector : public QObject
{
    Q_OBJECT
private:
    TempFolder m_folder;
    LogRecorder *m_recorder = nullptr;
    MetricsCollector *m_collector = nullptr;

private Q_SLOTS:
    void init()
    {
        // The folder is replaced first because the collector is built with a path inside it.
        m_folder = {};
        m_recorder = new LogRecorder;
        m_collector = new MetricsCollector(m_folder.filePath(QStringLiteral("Logs")),
                                           m_recorder->function(), [] { return kSavedAt; });
    }
    void cleanup()
    {
        // The collector goes first: it was given the recorder's function and should not outlive
        // the recorder.
        delete m_collector;
        delete m_recorder;
    }

    // Two in the same second: both kept, the second under a suffix that
    // still carries the prefix and ".json".
    void metricPayloads()
    {
        // The peak memory of 250'000'000 is logged as 250.0, a division by one million. The second
        // payload has no memory value, and its line must leave the key out rather than show a
        // zero.
        MetricPayload full{kBegin, kEnd, 12.5, 250'000'000.0, "{\"a\":1}"};
        MetricPayload noMemory{kBegin, kEnd, 3.0, std::nullopt, "{\"b\":22}"};
        m_collector->didReceiveMetricPayloads({full, noMemory});

        // Each payload is logged and saved before the next one is taken up, so the two kinds of
        // line alternate.
        QCOMPARE(m_recorder->records(),
                 (Records{
                     {LogLevel::info, QStringLiteral("MetricKit daily payload"),
                      with(span(), {{QStringLiteral("cumulativeCPUTime"), 12.5},
                                    {QStringLiteral("peakMemory"), 250.0}})},
                     saved(QStringLiteral("metrics-20250304-140509.json"), 7),
                     {LogLevel::info, QStringLiteral("MetricKit daily payload"),
                      with(span(), {{QStringLiteral("cumulativeCPUTime"), 3.0}})},
                     saved(QStringLiteral("metrics-20250304-140509-2.json"), 8),
                 }));
        // In character order '-' comes before '.', which puts the suffixed name first in the
        // expected list.
        QCOMPARE(m_folder.files(), (QStringList{"Logs/metrics-20250304-140509-2.json",
                                                "Logs/metrics-20250304-140509.json"}));
        QCOMPARE(m_folder.read(QStringLiteral("Logs/metrics-20250304-140509.json")),
                 QByteArray("{\"a\":1}"));
        QCOMPARE(m_folder.read(QStringLiteral("Logs/metrics-20250304-140509-2.json")),
                 QByteArray("{\"b\":22}"));
    }

    // Eight hangs: five lines, then the summary, then the file; crashes
    // with missing parts say "unknown"; long call stacks are cut at 2000
    // bytes without splitting a character.
    void diagnosticPayload()
    {
        QList<HangDiagnostic> hangs;
        // The running number goes into both duration and stack, so a log line shows which hang it
        // came from and that the first five are the ones written out.
        for (int i = 1; i <= 8; ++i)
            hangs.append({double(i), QByteArray("[") + QByteArray::number(i) + "]"});
        // 1999 bytes, then a 2-byte character across the 2000-byte mark.
        const QByteArray longStack = QByteArray(1999, 'x') + "\xc3\xa9" + QByteArray(8000, 'y');
        // A plain cut at 2000 bytes would keep 0xc3 without its second byte. The expected text
        // drops the whole character and ends after 1999 bytes, while the 500-byte stack below
        // passes uncut.
        hangs[0].callStackTree = longStack;
        hangs[1].callStackTree = QByteArray(500, 'z');
        DiagnosticPayload payload;
        payload.timeStampBegin = kBegin;
        payload.timeStampEnd = kEnd;
        payload.hangDiagnostics = hangs;
        // Signal and exception type go in as numbers but are logged as text, so 11 is expected as
        // "11".
        payload.crashDiagnostics =
            QList<CrashDiagnostic>{{std::nullopt, std::nullopt, std::nullopt, "[]"},
                                   {QStringLiteral("Namespace SIGNAL"), 11, 1, "[c]"}};
        // Exceptions get no lines of their own, only a count in the summary, so two default
        // entries are enough.
        payload.cpuExceptionDiagnostics = QList<ExceptionDiagnostic>(2);
        payload.jsonRepresentation = "{\"diag\":true}";
        m_collector->didReceiveDiagnosticPayloads({payload});

        const auto hangLine = [](int i, const QString &stack) {
            return LogRecorder::Record{LogLevel::error,
                                       QStringLiteral("MetricKit HANG #") + QString::number(i),
                                       LogContext{{QStringLiteral("duration"), double(i)},
                                                  {QStringLiteral("callStack"), stack}}};
        };
        const auto crashLine = [](int i, const QString &reason, const QString &signal,
                                  const QString &type, const QString &stack) {
            return LogRecorder::Record{LogLevel::error,
                                       QStringLiteral("MetricKit CRASH #") + QString::number(i),
                                       LogContext{{QStringLiteral("terminationReason"), reason},
                                                  {QStringLiteral("signal"), signal},
                                                  {QStringLiteral("exceptionType"), type},
                                                  {QStringLiteral("callStack"), stack}}};
        };
        // The summary must count all 8 hangs although only five have lines.
        QCOMPARE(m_recorder->records(),
                 (Records{
                     hangLine(1, QString(1999, u'x')),
                     hangLine(2, QString(500, u'z')),
                     hangLine(3, QStringLiteral("[3]")),
                     hangLine(4, QStringLiteral("[4]")),
                     hangLine(5, QStringLiteral("[5]")),
                     crashLine(1, "unknown", "unknown", "unknown", "[]"),
                     crashLine(2, "Namespace SIGNAL", "11", "1", "[c]"),
                     {LogLevel::info, QStringLiteral("MetricKit diagnostic payload"),
                      with(span(), {{QStringLiteral("hangs"), 8},
                                    {QStringLiteral("crashes"), 2},
                                    {QStringLiteral("cpuExceptions"), 2}})},
                     saved(QStringLiteral("diagnostics-20250304-140509.json"), 13),
                 }));
        QCOMPARE(m_folder.read(QStringLiteral("Logs/diagnostics-20250304-140509.json")),
                 QByteArray("{\"diag\":true}"));
    }

    void saveFailureIsLogged()
    {
        // A plain file holding the folder's name makes the save fail: no folder can be created
        // there and no file opened below it.
        m_folder.write(QStringLiteral("Logs"), "a file where the folder should be");
        m_collector->savePayload("{}", QStringLiteral("metrics"));
        const Records records = m_recorder->records();
        // Exactly one record: a failed save must not log the saved message as well.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].level, LogLevel::error);
        QCOMPARE(records[0].message, QStringLiteral("MetricKit payload save failed"));
        // Only the presence of an error text is checked, not its wording.
        QVERIFY(!records[0].context->value(QStringLiteral("error")).toString().isEmpty());
    }

    void sourceDeliversToSubscribers()
    {
        MetricSource &source = MetricSource::shared();
        source.addSubscriber(m_collector);
        source.deliverMetricPayloads({MetricPayload{kBegin, kEnd, {}, {}, "{}"}});
        // init() does not rebuild the shared source, and cleanup() deletes the collector, so the
        // subscription has to end here or the source would keep a dangling pointer.
        source.removeSubscriber(m_collector);
        // This delivery must leave no trace: the two messages expected below both come from the
        // first one.
        source.deliverMetricPayloads({MetricPayload{kBegin, kEnd, {}, {}, "{}"}});
        QCOMPARE(m_recorder->messages(),
                 (QStringList{"MetricKit daily payload", "MetricKit payload saved"}));
    }
};

PD_TEST_MAIN(TestMetricsCollector)
#include "tst_metricscollector.moc"
