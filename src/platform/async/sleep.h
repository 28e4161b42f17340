#pragma once

#include "platform/async/cancellation.h"
#include "platform/async/resumepoint.h"

#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

class QTimer;

// Waits on the main thread's event loop without blocking it:
//
//     if (!co_await sleepFor(std::chrono::milliseconds(500), token))
//         co_return; // cancelled
//
// The result is true when the whole time passed and false when the token was
// cancelled, before the wait or during it (the wait then ends at once). A
// token cancelled by the time the coroutine wakes gives false even when the
// time had run out. The coroutine is resumed from a queued call, never inside
// the timer's signal or inside cancel().
//
// A duration of zero or less is a yield: the coroutine goes to the back of the
// event queue, so the calls already queued on the main thread (progress
// reports, for instance) run before it continues.
class SleepAwaiter
{
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token);
    // Moved only before the coroutine suspends; never copied.
    SleepAwaiter(SleepAwaiter &&) noexcept = default;
    SleepAwaiter(const SleepAwaiter &) = delete;
    SleepAwaiter &operator=(const SleepAwaiter &) = delete;
    ~SleepAwaiter();

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    std::chrono::milliseconds m_duration;
    CancellationToken m_token;
    std::shared_ptr<ResumePoint> m_point;
    std::unique_ptr<QTimer> m_timer;
    CancellationRegistration m_registration;
};

[[nodiscard]] SleepAwaiter sleepFor(std::chrono::milliseconds duration,
                                    CancellationToken token = {});
// Lets every call already queued on the main thread run, then continues.
// False when the token is cancelled.
[[nodiscard]] SleepAwaiter yieldToEventLoop(CancellationToken token = {});
