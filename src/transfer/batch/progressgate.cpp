/*
 * Collects byte counts from the reporting threads and passes them on in one call on the
 * application's thread. report() stores a count under the mutex and schedules deliver() unless one
 * is already queued. deliver() empties the list and clears that flag under the same lock, so a
 * count is either in the list taken or leads to a new delivery.
 */
#include "transfer/batch/progressgate.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

std::shared_ptr<ProgressGate> ProgressGate::create(Deliver deliver,
                                                   std::chrono::milliseconds interval)
{
    return std::shared_ptr<ProgressGate>(new ProgressGate(std::move(deliver), interval));
}

ProgressGate::ProgressGate(Deliver deliver, std::chrono::milliseconds interval)
    : m_deliver(std::move(deliver))
    , m_interval(interval)
{
}

void ProgressGate::report(int index, const QUuid &itemId, qint64 bytes)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    std::chrono::milliseconds wait{0};
    {
        const std::lock_guard lock(m_mutex);
        // Reports come item after item: only the last one can be the same.
        if (!m_reports.isEmpty() && m_reports.last().itemId == itemId &&
            m_reports.last().index == index)
            m_reports.last().bytes = bytes;
        else
            m_reports.append(Report{index, itemId, bytes});
        if (m_queued)
            return;
        m_queued = true;
        const Clock::duration since = Clock::now() - m_lastDelivery;
        // Rounded up so that the timer does not ask for less than the rest of the interval: with
        // 16 ms and 5.4 ms gone, 10.6 ms become 11.
        if (since < m_interval)
            wait = std::chrono::ceil<std::chrono::milliseconds>(m_interval - since);
    }
    // The delivery holds the gate, not the other way round: a run that ends
    // leaves its last delivery to come.
    auto deliverLater = [gate = shared_from_this()] { gate->deliver(); };
    if (wait.count() <= 0) {
        QMetaObject::invokeMethod(application, std::move(deliverLater), Qt::QueuedConnection);
        return;
    }
    if (QThread::currentThread() == application->thread()) {
        QTimer::singleShot(wait, Qt::PreciseTimer, application, std::move(deliverLater));
        return;
    }
    // A timer needs a running event loop in its thread, which a reporting thread may lack, so the
    // timer is started from the application's thread.
    QMetaObject::invokeMethod(
        application,
        [application, wait, deliverLater = std::move(deliverLater)] {
            QTimer::singleShot(wait, Qt::PreciseTimer, application, deliverLater);
        },
        Qt::QueuedConnection);
}

void ProgressGate::deliver()
{
    QList<Report> reports;
    {
        const std::lock_guard lock(m_mutex);
        reports.swap(m_reports);
        m_queued = false;
        m_lastDelivery = Clock::now();
    }
    // Called after the lock is released: the mutex is not recursive, and reporting threads need
    // not wait while the list is applied.
    if (!reports.isEmpty())
        m_deliver(reports);
}
