#pragma once

#include "platform/async/cancellation.h"

#include <QCoro/QCoroTask>

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

// The owner's grip on one running coroutine.
//
// QCoro 0.8 tasks run on their own once started and cannot be stopped from
// outside. start() hands the body a CancellationToken and keeps the source:
// cancel() (or dropping the handle, or assigning another task to it) requests
// cancellation, which the body sees at its next check or wait (OneShot and
// sleepFor wake at once). Nothing waits for the body to return: like any
// QCoro task it finishes on its own after its owner has let go.
//
//     m_activeTask = TaskHandle::start([this, generation](CancellationToken token) {
//         return executeDownloads(destination, client, generation, token);
//     });
//     ...
//     m_activeTask.cancel();
//
// The body should call a coroutine function and return its task, not be a
// coroutine lambda itself: a lambda's captures die with the lambda, which
// returns at the coroutine's first suspension. Main thread only.
class TaskHandle
{
public:
    TaskHandle() = default;
    TaskHandle(TaskHandle &&other) noexcept = default;
    // Cancels the task held so far, then takes over the other's.
    TaskHandle &operator=(TaskHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_source = std::move(other.m_source);
            m_running = std::move(other.m_running);
        }
        return *this;
    }
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;
    ~TaskHandle() { cancel(); }

    template<typename Body>
        requires std::invocable<Body, CancellationToken>
    static TaskHandle start(Body &&body)
    {
        TaskHandle handle;
        handle.m_source = std::make_unique<CancellationSource>();
        handle.m_running = std::make_shared<bool>(true);
        watch(std::invoke(std::forward<Body>(body), handle.m_source->token()), handle.m_running);
        return handle;
    }

    // Requests cancellation of the held task; a handle without a task ignores it.
    void cancel()
    {
        if (m_source)
            m_source->cancel();
    }

    bool isValid() const { return m_source != nullptr; }
    bool isCancellationRequested() const { return m_source && m_source->isCancelled(); }
    // The body has been started and has not returned yet.
    bool isRunning() const { return m_running && *m_running; }
    CancellationToken token() const { return m_source ? m_source->token() : CancellationToken(); }

private:
    template<typename T>
    static QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<bool> running)
    {
        try {
            co_await task;
        } catch (...) {
            // Exceptions do not cross co_await in this code base; should one
            // escape, the task still counts as ended.
        }
        *running = false;
    }

    std::unique_ptr<CancellationSource> m_source;
    std::shared_ptr<bool> m_running;
};
