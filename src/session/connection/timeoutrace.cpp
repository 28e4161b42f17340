/*
 * Feeds one cancellation source from a timer and the caller's token, and marks only the timer's
 * cancel as a time-out.
 */
#include "session/connection/timeoutrace.h"

TimeoutRace::TimeoutRace(std::chrono::milliseconds limit, const CancellationToken &outer)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        m_timedOut = true;
        m_source.cancel();
    });
    m_outer = outer.onCancelled([this] {
        m_timer.stop();
        m_source.cancel();
    });
    // A source cancelled during the registration above keeps the timer off, so timedOut() stays
    // false.
    if (!m_source.isCancelled())
        m_timer.start(limit);
}
