#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// A value or the error E that kept it from coming. Errors are values: a
// request's owner checks ok() and reads either side, nothing is thrown. Any
// type that converts to E implicitly (a URL error into a request's error) may
// be returned as it is, so a function hands a narrower error on unchanged.
template <typename T, typename E> class Result
{
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }
    template <typename A>
        requires(!std::is_same_v<std::remove_cvref_t<A>, E> && std::is_convertible_v<A, E>
                 && !std::is_convertible_v<A, T>)
    Result(A &&error)
        : m_state(std::in_place_index<1>, E(std::forward<A>(error)))
    {
    }

    // The same outcome with a narrower error, taken as the E it makes.
    template <typename F>
        requires(!std::is_same_v<F, E> && std::is_convertible_v<const F &, E>)
    Result(Result<T, F> other)
        : m_state(other.ok() ? State(std::in_place_index<0>, std::move(other).value())
                             : State(std::in_place_index<1>, E(other.error())))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T *operator->() const { return &std::get<0>(m_state); }

    // Only when !ok().
    const E &error() const { return std::get<1>(m_state); }

private:
    using State = std::variant<T, E>;
    State m_state;
};

// Success without a value, or the error.
template <typename E> class Result<void, E>
{
public:
    Result() = default;
    Result(E error)
        : m_error(std::move(error))
    {
    }
    template <typename A>
        requires(!std::is_same_v<std::remove_cvref_t<A>, E> && std::is_convertible_v<A, E>)
    Result(A &&error)
        : m_error(E(std::forward<A>(error)))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const E &error() const { return *m_error; }

private:
    std::optional<E> m_error;
};
