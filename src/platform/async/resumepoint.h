#pragma once

#include <coroutine>
#include <memory>

// The one suspended coroutine of a waiting primitive (OneShot, sleepFor).
//
// It is resumed at most once, and always later, from the main thread's event
// loop (a queued call): never inside the call that resolves the wait (set,
// cancel, a timer's signal). So the code that answers or cancels finishes
// before the waiting coroutine runs, and a coroutine that destroys the object
// that woke it does not pull that object out from under a running signal.
//
// The awaiter that suspends the coroutine lives in the coroutine's frame and
// calls forget() when it goes; should the frame ever be destroyed without
// being resumed, the queued call then finds nothing to resume.
//
// Main thread only. Held by shared_ptr: the queued call keeps it alive.
class ResumePoint : public std::enable_shared_from_this<ResumePoint>
{
public:
    static std::shared_ptr<ResumePoint> create();

    void suspend(std::coroutine_handle<> handle);
    // Whether a coroutine is suspended here and no resume is scheduled yet.
    bool isWaiting() const;
    // Schedules the resume; false (and nothing scheduled) when nothing waits
    // or a resume is already on its way.
    bool resumeLater();
    void forget();

private:
    ResumePoint() = default;

    std::coroutine_handle<> m_handle;
    bool m_scheduled = false;
};
