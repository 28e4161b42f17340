#pragma once

#include <chrono>

// A monotonic time source that tests can replace. Speed samples and time-outs
// that compare instants read it instead of the wall clock, which may jump.
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Time since a fixed, unspecified start; never goes back.
    virtual Duration now() const = 0;
    // now() in seconds, for rate computations.
    double nowSeconds() const { return std::chrono::duration<double>(now()).count(); }

    // The process's steady clock.
    static const Clock &monotonic();
};
