#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Cooperative cancellation for coroutines on the main thread.
//
// QCoro tasks cannot be cancelled from outside, so a long-running coroutine
// takes a CancellationToken and checks it after every co_await; its owner
// keeps the CancellationSource (usually inside a TaskHandle) and cancels
// through it. Waiting primitives (OneShot, sleepFor) also register a callback
// on the token, so a cancel wakes them at once instead of at their next
// natural wake-up.
//
// Callbacks run synchronously inside cancel(), in registration order. They
// must only schedule work: the primitives of this folder resume their
// coroutine through a queued call, never inside cancel(), so the code that
// cancels never has a coroutine run in the middle of it.
//
// Main thread only: no locks.

namespace CancellationDetail {
struct State;
}

// Keeps one cancel callback registered; dropping it unregisters the callback,
// which is then never called.
class CancellationRegistration
{
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::shared_ptr<CancellationDetail::State> state, quint64 id);
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    std::shared_ptr<CancellationDetail::State> m_state;
    quint64 m_id = 0;
};

// A read-only view of one cancellation. Cheap to copy. A default-made token
// is never cancelled.
class CancellationToken
{
public:
    CancellationToken() = default;

    bool isCancelled() const;
    // Calls `callback` once when cancellation is requested; at once, inside
    // this call, when it already is. The callback stays registered while the
    // returned registration lives.
    [[nodiscard]] CancellationRegistration onCancelled(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<CancellationDetail::State> state);
    std::shared_ptr<CancellationDetail::State> m_state;
};

// The owning side: hands out tokens and cancels them. Destroying the source
// cancels too, so a job never outlives its owner's interest in it.
class CancellationSource
{
public:
    CancellationSource();
    CancellationSource(CancellationSource &&other) noexcept = default;
    // Cancels what this source held before taking over the other's.
    CancellationSource &operator=(CancellationSource &&other) noexcept;
    CancellationSource(const CancellationSource &) = delete;
    CancellationSource &operator=(const CancellationSource &) = delete;
    ~CancellationSource();

    CancellationToken token() const;
    // Requests cancellation; later calls do nothing.
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<CancellationDetail::State> m_state;
};
