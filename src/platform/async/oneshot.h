#pragma once

#include "platform/async/cancellation.h"
#include "platform/async/resumepoint.h"

#include <QtGlobal>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A single answer that one coroutine waits for and another side gives once:
// the engine's conflict question awaited until the window answers, a pairing
// step awaited until the user confirms.
//
//     OneShot<Answer> question;              // owned by the asking object
//     std::optional<Answer> answer = co_await question.wait(token);
//     if (!answer)                           // cancelled, or the question went away
//         co_return;
//     ...
//     question.set(Answer{...});             // elsewhere, e.g. from a slot
//
// The wait ends with the value, or with std::nullopt when the OneShot is
// cancelled, destroyed, or the token is cancelled. The first of these wins;
// later ones change nothing. A token that is cancelled by the time the
// coroutine wakes always gives std::nullopt, so a cancelled job never acts on
// an answer. The waiting coroutine is always resumed later from the event
// loop (ResumePoint), never inside set(), cancel() or the destructor.
//
// Destroying the OneShot while it is awaited is safe: the waiter shares the
// state, and is woken with std::nullopt. One waiter at a time; a second
// co_await while one waits gets std::nullopt at once. Main thread only.
template<typename T>
class OneShot
{
    struct State
    {
        std::optional<T> value;
        bool closed = false; // cancelled, destroyed or handed out
        std::shared_ptr<ResumePoint> waiter;
    };

public:
    class Awaiter
    {
    public:
        Awaiter(std::shared_ptr<State> state, CancellationToken token)
            : m_state(std::move(state))
            , m_token(std::move(token))
        {
        }
        // Moved only before the coroutine suspends (the compiler may move it
        // into the frame); never copied.
        Awaiter(Awaiter &&) noexcept = default;
        Awaiter(const Awaiter &) = delete;
        Awaiter &operator=(const Awaiter &) = delete;
        ~Awaiter()
        {
            if (m_point) {
                m_point->forget();
                if (m_state->waiter == m_point)
                    m_state->waiter.reset();
            }
        }

        bool await_ready()
        {
            // Someone else already waits: this one gets nothing.
            m_refused = m_state->waiter != nullptr;
            return m_refused || m_token.isCancelled() || m_state->value || m_state->closed;
        }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_point = ResumePoint::create();
            m_point->suspend(handle);
            m_state->waiter = m_point;
            m_registration = m_token.onCancelled([point = m_point] { point->resumeLater(); });
        }

        std::optional<T> await_resume()
        {
            m_registration.reset();
            if (m_point && m_state->waiter == m_point)
                m_state->waiter.reset();
            if (m_refused || m_token.isCancelled() || !m_state->value)
                return std::nullopt;
            m_state->closed = true;
            return std::exchange(m_state->value, std::nullopt);
        }

    private:
        std::shared_ptr<State> m_state;
        CancellationToken m_token;
        std::shared_ptr<ResumePoint> m_point;
        CancellationRegistration m_registration;
        bool m_refused = false;
    };

    OneShot()
        : m_state(std::make_shared<State>())
    {
    }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;
    ~OneShot() { cancel(); }

    // Gives the answer. False when an answer was already given, or the wait
    // was cancelled: the value is then dropped.
    bool set(T value)
    {
        if (m_state->value || m_state->closed)
            return false;
        m_state->value.emplace(std::move(value));
        if (m_state->waiter)
            m_state->waiter->resumeLater();
        return true;
    }

    // Ends the wait with std::nullopt. False when it had already ended.
    bool cancel()
    {
        if (m_state->value || m_state->closed)
            return false;
        m_state->closed = true;
        if (m_state->waiter)
            m_state->waiter->resumeLater();
        return true;
    }

    // A coroutine is suspended on this answer and has not been woken yet.
    bool isWaiting() const { return m_state->waiter && m_state->waiter->isWaiting(); }
    // An answer was given or the wait was cancelled.
    bool isResolved() const { return m_state->value || m_state->closed; }

    [[nodiscard]] Awaiter wait(CancellationToken token = {}) { return Awaiter(m_state, token); }
    Awaiter operator co_await() { return wait(); }

private:
    std::shared_ptr<State> m_state;
};
