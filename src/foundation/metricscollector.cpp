/*
 * Turns each received metric or diagnostic payload into log entries and a JSON file of its own.
 * The fields that are present go into a log context, which is logged before savePayload stores the
 * raw JSON under a timestamped name. For diagnostics, the first few hangs and crashes are logged
 * one by one with a shortened call stack, followed by a summary with the full counts. A failed
 * save is logged and does not keep the next payload from being handled.
 */
#include "foundation/metricscollector.h"

#include <QDir>
#include <QFile>

namespace {

// These limits apply to the detailed log entries only; the summary counts and the saved JSON are
// not cut.
constexpr qsizetype kHangsLogged = 5;
constexpr qsizetype kCrashesLogged = 3;
constexpr qsizetype kCallStackBytes = 2000;
// Payloads come a few a day; this only bounds the search for a free name.
constexpr int kNamesPerSecond = 1000;

// Gives text in both cases, so that a missing number reads "unknown" and cannot be mistaken for 0.
QString optionalNumber(const std::optional<int> &number)
{
    return number ? QString::number(*number) : QStringLiteral("unknown");
}

} // namespace

MetricsCollector &MetricsCollector::shared()
{
    // Allocated once and never deleted, so a reference held by a subscriber list stays valid
    // through process exit.
    static auto *collector = new MetricsCollector(logsDirectory(), logFunction(AppLogger::app()));
    return *collector;
}

MetricsCollector::MetricsCollector(const QString &folder, LogFunction log,
                                   std::function<QDateTime()> now)
    : m_folder(folder)
    , m_log(std::move(log))
    , m_now(std::move(now))
{
}

QString MetricsCollector::utf8Prefix(const QByteArray &bytes, qsizetype maxBytes)
{
    if (bytes.size() <= maxBytes)
        return QString::fromUtf8(bytes);
    // The byte at the cut is the first one left out, and it exists because the size exceeds
    // maxBytes. For the bytes 61 C3 A9 and a limit of 2, the cut falls on A9, steps back to C3 and
    // leaves just "a". A negative limit gives empty text.
    qsizetype cut = std::max<qsizetype>(maxBytes, 0);
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that straddles the cut.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(bytes.constData(), cut);
}

QString MetricsCollector::contextDate(const QDateTime &date)
{
    // The conversion must come first because the offset is a fixed text: 10:00 at two hours ahead
    // of UTC is shown as 08:00:00 +0000.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

void MetricsCollector::didReceiveMetricPayloads(const QList<MetricPayload> &payloads)
{
    for (const MetricPayload &payload : payloads) {
        LogContext context{
            {QStringLiteral("timeStampBegin"), contextDate(payload.timeStampBegin)},
            {QStringLiteral("timeStampEnd"), contextDate(payload.timeStampEnd)},
        };
        if (payload.cumulativeCpuTimeSeconds)
            context.insert(QStringLiteral("cumulativeCPUTime"), *payload.cumulativeCpuTimeSeconds);
        // Logged in units of a million bytes, so 150000000 becomes 150. A missing measurement
        // leaves its key out instead of showing as 0.
        if (payload.peakMemoryUsageBytes)
            context.insert(QStringLiteral("peakMemory"), *payload.peakMemoryUsageBytes / 1e6);
        m_log(LogLevel::info, QStringLiteral("MetricKit daily payload"), context);
        savePayload(payload.jsonRepresentation, QStringLiteral("metrics"));
    }
}

void MetricsCollector::didReceiveDiagnosticPayloads(const QList<DiagnosticPayload> &payloads)
{
    for (const DiagnosticPayload &payload : payloads) {
        LogContext summary{
            {QStringLiteral("timeStampBegin"), contextDate(payload.timeStampBegin)},
            {QStringLiteral("timeStampEnd"), contextDate(payload.timeStampEnd)},
        };
        // A missing list leaves the key out, while an empty one is reported as 0. With 7 hangs,
        // numbers 1 to 5 are logged in detail and the summary says 7.
        if (const auto &hangs = payload.hangDiagnostics) {
            summary.insert(QStringLiteral("hangs"), hangs->size());
            for (qsizetype i = 0; i < std::min(hangs->size(), kHangsLogged); ++i) {
                const HangDiagnostic &hang = hangs->at(i);
                m_log(LogLevel::error, QStringLiteral("MetricKit HANG #") + QString::number(i + 1),
                      LogContext{{QStringLiteral("duration"), hang.hangDurationSeconds},
                                 {QStringLiteral("callStack"),
                                  utf8Prefix(hang.callStackTree, kCallStackBytes)}});
            }
        }
        if (const auto &crashes = payload.crashDiagnostics) {
            summary.insert(QStringLiteral("crashes"), crashes->size());
            for (qsizetype i = 0; i < std::min(crashes->size(), kCrashesLogged); ++i) {
                const CrashDiagnostic &crash = crashes->at(i);
                m_log(LogLevel::error, QStringLiteral("MetricKit CRASH #") + QString::number(i + 1),
                      LogContext{
                          {QStringLiteral("terminationReason"),
                           crash.terminationReason.value_or(QStringLiteral("unknown"))},
                          {QStringLiteral("signal"), optionalNumber(crash.signal)},
                          {QStringLiteral("exceptionType"), optionalNumber(crash.exceptionType)},
                          {QStringLiteral("callStack"),
                           utf8Prefix(crash.callStackTree, kCallStackBytes)}});
            }
        }
        if (payload.cpuExceptionDiagnostics)
            summary.insert(QStringLiteral("cpuExceptions"),
                           payload.cpuExceptionDiagnostics->size());
        if (payload.diskWriteExceptionDiagnostics)
            summary.insert(QStringLiteral("diskWriteExceptions"),
                           payload.diskWriteExceptionDiagnostics->size());
        m_log(LogLevel::info, QStringLiteral("MetricKit diagnostic payload"), summary);
        savePayload(payload.jsonRepresentation, QStringLiteral("diagnostics"));
    }
}

void MetricsCollector::savePayload(const QByteArray &bytes, const QString &prefix)
{
    const auto failed = [this](const QString &error) {
        m_log(LogLevel::error, QStringLiteral("MetricKit payload save failed"),
              LogContext{{QStringLiteral("error"), error}});
    };
    QDir().mkpath(m_folder);
    // The time is read once, so all attempts share one stem. The first tries
    // "metrics-20250304-081530.json", the second the same stem with "-2" before the extension.
    const QString stem = prefix + u'-' + m_now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= kNamesPerSecond; ++n) {
        const QString suffix = n == 1 ? QString() : u'-' + QString::number(n);
        const QString name = stem + suffix + QStringLiteral(".json");
        QFile file(m_folder + u'/' + name);
        // Never replaces: an earlier payload of the same second keeps its
        // file, also when two threads save at once.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Separates a taken name, where the next number may work, from failures such as a
            // folder that could not be created, where trying other names would not help.
            if (file.exists())
                continue;
            failed(file.errorString());
            return;
        }
        // QFile buffers writes, so a full disk may show up only at the flush; without it a
        // truncated file could be logged as saved.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            // Read before remove(), which resets the file's error state.
            const QString error = file.errorString();
            file.remove();
            failed(error);
            return;
        }
        m_log(LogLevel::debug, QStringLiteral("MetricKit payload saved"),
              LogContext{{QStringLiteral("file"), name}, {QStringLiteral("size"), bytes.size()}});
        return;
    }
    failed(QStringLiteral("No free file name for ") + stem);
}
