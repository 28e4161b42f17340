/*
 * Keeps a mutex-guarded list of subscriber pointers and hands payloads to each of them in the
 * order of registration. Delivery walks a copy of the list with the mutex released, so a
 * subscriber may add or remove subscribers from inside its callback. Such a change counts from the
 * next delivery on, so a removed subscriber has to outlive one already under way.
 */
#include "platform/system/metricsource.h"

MetricSource &MetricSource::shared()
{
    // Never destroyed: subscribers may be registered for the whole process.
    static auto *source = new MetricSource;
    return *source;
}

void MetricSource::addSubscriber(MetricSubscriber *subscriber)
{
    std::lock_guard lock(m_mutex);
    // Null and repeated registrations are ignored, so a subscriber gets each delivery once.
    if (subscriber && !m_subscribers.contains(subscriber))
        m_subscribers.append(subscriber);
}

void MetricSource::removeSubscriber(MetricSubscriber *subscriber)
{
    std::lock_guard lock(m_mutex);
    m_subscribers.removeAll(subscriber);
}

bool MetricSource::hasSubscriber(MetricSubscriber *subscriber) const
{
    std::lock_guard lock(m_mutex);
    return m_subscribers.contains(subscriber);
}

QList<MetricSubscriber *> MetricSource::subscribers() const
{
    std::lock_guard lock(m_mutex);
    return m_subscribers;
}

void MetricSource::deliverMetricPayloads(const QList<MetricPayload> &payloads)
{
    // Called outside the lock: a subscriber may take its time.
    const auto targets = subscribers();
    for (MetricSubscriber *subscriber : targets)
        subscriber->didReceiveMetricPayloads(payloads);
}

void MetricSource::deliverDiagnosticPayloads(const QList<DiagnosticPayload> &payloads)
{
    const auto targets = subscribers();
    for (MetricSubscriber *subscriber : targets)
        subscriber->didReceiveDiagnosticPayloads(payloads);
}
