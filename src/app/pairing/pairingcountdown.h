#pragma once

#include "platform/async/clock.h"

#include <chrono>

// The life of a pairing code as the sheet counts it down: the fraction left
// (the bar), whether less than a quarter is left (the bar turns red), and
// whether it has run out. Times come from a Clock, so tests step it.
class PairingCountdown
{
public:
    // The code's life from the connection's seconds, in 64-bit milliseconds:
    // zero or negative is the default 20 s, and at most 10 minutes.
    static std::chrono::milliseconds lifetime(int expiresInSeconds);
    // Red below a quarter left; exactly a quarter is still blue.
    static bool isUrgent(double progress) { return progress < 0.25; }

    void start(Clock::Duration now, std::chrono::milliseconds lifetime);
    bool isStarted() const { return m_started; }
    std::chrono::milliseconds lifetime() const { return m_lifetime; }
    // 1 at the start, falling linearly to 0 at the end, 0 from then on.
    double progress(Clock::Duration now) const;
    bool hasRunOut(Clock::Duration now) const;

private:
    bool m_started = false;
    Clock::Duration m_start{};
    std::chrono::milliseconds m_lifetime{1};
};
