/*
 * Implements cancellation as one State shared by a source, its tokens and their registrations.
 * Cancelling sets the flag and then drains the callbacks; a registration takes its own callback
 * out by id. A token or registration without a State does nothing.
 */
#include "platform/async/cancellation.h"

namespace CancellationDetail {

struct State
{
    bool cancelled = false;
    // Starts at 1 because a registration uses id 0 to mean that it holds nothing.
    quint64 nextId = 1;
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;

    void cancel()
    {
        if (cancelled)
            return;
        // Set before the callbacks run: a nested cancel() then returns at once, and a callback
        // registered meanwhile is called directly instead of joining the list being drained.
        cancelled = true;
        // Taken out one at a time: a callback may unregister a later one,
        // which must then not run.
        while (!callbacks.empty()) {
            // Moved out and erased before the call, since the callback may change the vector and
            // invalidate references into it.
            auto callback = std::move(callbacks.front().second);
            callbacks.erase(callbacks.begin());
            if (callback)
                callback();
        }
    }

    void remove(quint64 id)
    {
        std::erase_if(callbacks, [id](const auto &entry) { return entry.first == id; });
    }
};

} // namespace CancellationDetail

using CancellationDetail::State;

CancellationRegistration::CancellationRegistration(std::shared_ptr<State> state, quint64 id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration &
CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        // Unregisters the callback held so far; overwriting the id first would leave it registered
        // with no one able to remove it.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    // Once cancel() has taken the callback out, its id matches nothing and remove() changes
    // nothing.
    if (m_state && m_id != 0)
        m_state->remove(m_id);
    m_state.reset();
    m_id = 0;
}

CancellationToken::CancellationToken(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled;
}

CancellationRegistration CancellationToken::onCancelled(std::function<void()> callback) const
{
    if (!m_state)
        return {};
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const quint64 id = m_state->nextId++;
    m_state->callbacks.emplace_back(id, std::move(callback));
    return CancellationRegistration(m_state, id);
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<State>())
{
}

CancellationSource &CancellationSource::operator=(CancellationSource &&other) noexcept
{
    if (this != &other) {
        // Existing tokens keep the old State alive, so they see this cancellation even after the
        // source has moved on to another.
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

CancellationSource::~CancellationSource()
{
    cancel();
}

CancellationToken CancellationSource::token() const
{
    // A moved-from source has no State, so its token never reports cancellation.
    return CancellationToken(m_state);
}

void CancellationSource::cancel()
{
    // Held by a local copy: a callback may drop the last other reference.
    if (auto state = m_state)
        state->cancel();
}

bool CancellationSource::isCancelled() const
{
    return m_state && m_state->cancelled;
}
