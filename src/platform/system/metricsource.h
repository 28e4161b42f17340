#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

// The system's metric and diagnostic reports, as a subscriber receives them.
// Linux has no service that produces these, so in production nothing is ever
// delivered; the shapes exist so that the collector can be built and tested.

struct MetricPayload
{
    QDateTime timeStampBegin;
    QDateTime timeStampEnd;
    std::optional<double> cumulativeCpuTimeSeconds;
    std::optional<double> peakMemoryUsageBytes;
    QByteArray jsonRepresentation;
};

struct HangDiagnostic
{
    double hangDurationSeconds = 0;
    QByteArray callStackTree; // JSON
};

struct CrashDiagnostic
{
    std::optional<QString> terminationReason;
    std::optional<int> signal;
    std::optional<int> exceptionType;
    QByteArray callStackTree; // JSON
};

// CPU and disk-write exception reports; only their number is read.
struct ExceptionDiagnostic
{
    QByteArray callStackTree; // JSON
};

struct DiagnosticPayload
{
    QDateTime timeStampBegin;
    QDateTime timeStampEnd;
    std::optional<QList<HangDiagnostic>> hangDiagnostics;
    std::optional<QList<CrashDiagnostic>> crashDiagnostics;
    std::optional<QList<ExceptionDiagnostic>> cpuExceptionDiagnostics;
    std::optional<QList<ExceptionDiagnostic>> diskWriteExceptionDiagnostics;
    QByteArray jsonRepresentation;
};

// Receives payloads on a thread of the source's choosing.
class MetricSubscriber
{
public:
    virtual ~MetricSubscriber() = default;
    virtual void didReceiveMetricPayloads(const QList<MetricPayload> &payloads) = 0;
    virtual void didReceiveDiagnosticPayloads(const QList<DiagnosticPayload> &payloads) = 0;
};

// The process's metric manager. Subscribers stay registered until removed;
// the source does not own them.
class MetricSource
{
public:
    static MetricSource &shared();

    void addSubscriber(MetricSubscriber *subscriber);
    void removeSubscriber(MetricSubscriber *subscriber);
    bool hasSubscriber(MetricSubscriber *subscriber) const;

    // Hand payloads to every subscriber, on the calling thread. Nothing on
    // this platform calls these in production.
    void deliverMetricPayloads(const QList<MetricPayload> &payloads);
    void deliverDiagnosticPayloads(const QList<DiagnosticPayload> &payloads);

private:
    QList<MetricSubscriber *> subscribers() const;

    mutable std::mutex m_mutex;
    QList<MetricSubscriber *> m_subscribers;
};
