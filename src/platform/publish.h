#pragma once

#include <QObject>

#include <type_traits>
#include <utility>

// Assigns a property's new value and emits its change signal, only when the
// value really changes. Model objects use it in place of hand-written
// setters, so every property signals exactly its real changes:
//
//     publish(this, m_isPreparing, preparing, &Service::isPreparingChanged);
//
// The signal takes the new value, or nothing. Returns whether it changed.
template<class Owner, class T, class U, class... SignalArgs>
bool publish(Owner *owner, T &field, U &&value, void (Owner::*signal)(SignalArgs...))
{
    static_assert(std::is_base_of_v<QObject, Owner>);
    if (field == value)
        return false;
    field = std::forward<U>(value);
    if constexpr (sizeof...(SignalArgs) == 0)
        Q_EMIT(owner->*signal)();
    else
        Q_EMIT(owner->*signal)(field);
    return true;
}
