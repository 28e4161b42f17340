/*
 * Suspends a coroutine until its timer fires or its token is cancelled. Both triggers call
 * resumeLater() on one ResumePoint, so the first schedules the wake-up and the other is ignored.
 */
#include "platform/async/sleep.h"

#include <QTimer>

SleepAwaiter::SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token)
    : m_duration(duration)
    , m_token(std::move(token))
{
}

SleepAwaiter::~SleepAwaiter()
{
    if (m_point)
        m_point->forget();
}

bool SleepAwaiter::await_ready() const
{
    // A zero duration is not ready either: it still has to suspend to let queued calls run.
    return m_token.isCancelled();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_point = ResumePoint::create();
    m_point->suspend(handle);
    m_registration = m_token.onCancelled([point = m_point] { point->resumeLater(); });
    // No timer is needed to yield; the queued resume alone puts the coroutine behind calls already
    // waiting.
    if (m_duration <= std::chrono::milliseconds::zero()) {
        m_point->resumeLater();
        return;
    }
    // Owned here, so it is gone with the wait; it is destroyed after the
    // resume, which runs from a queued call and not inside timeout().
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(),
                     [point = m_point] { point->resumeLater(); });
    m_timer->start(m_duration);
}

bool SleepAwaiter::await_resume()
{
    m_registration.reset();
    m_timer.reset();
    // Asks the token rather than recording which trigger came first, so a cancel between the
    // timeout and the resume still gives false.
    return !m_token.isCancelled();
}

SleepAwaiter sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    return SleepAwaiter(duration, std::move(token));
}

SleepAwaiter yieldToEventLoop(CancellationToken token)
{
    return SleepAwaiter(std::chrono::milliseconds::zero(), std::move(token));
}
