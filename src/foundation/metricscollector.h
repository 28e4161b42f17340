#pragma once

#include "foundation/applogger.h"
#include "platform/system/metricsource.h"

#include <QDateTime>
#include <QString>

#include <functional>

// Turns the system's metric and diagnostic payloads into log records and
// keeps each payload's JSON as a file in the Logs folder ("metrics-" or
// "diagnostics-", local yyyyMMdd-HHmmss, ".json"). A second payload within
// the same second gets "-2", "-3"... before ".json" instead of replacing the
// first. Holds no state between calls, so it is safe from any thread.
class MetricsCollector final : public MetricSubscriber
{
public:
    static MetricsCollector &shared();

    MetricsCollector(const QString &folder, LogFunction log,
                     std::function<QDateTime()> now = &QDateTime::currentDateTime);

    void didReceiveMetricPayloads(const QList<MetricPayload> &payloads) override;
    void didReceiveDiagnosticPayloads(const QList<DiagnosticPayload> &payloads) override;

    // Writes one payload file and logs the outcome.
    void savePayload(const QByteArray &bytes, const QString &prefix);

    // At most maxBytes of UTF-8 text, cut before a character that would not
    // fit whole.
    static QString utf8Prefix(const QByteArray &bytes, qsizetype maxBytes);
    // 2025-03-04 00:00:00 +0000
    static QString contextDate(const QDateTime &date);

private:
    const QString m_folder;
    const LogFunction m_log;
    const std::function<QDateTime()> m_now;
};
