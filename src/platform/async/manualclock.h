#pragma once

#include "platform/async/clock.h"

// A clock that moves only when told to, so a test can put samples exactly
// 0.5 s or 5 s apart without waiting.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(Duration start = Duration::zero())
        : m_now(start)
    {
    }

    Duration now() const override { return m_now; }

    // Negative steps are ignored: the clock is monotonic like the real one.
    void advance(Duration step)
    {
        if (step > Duration::zero())
            m_now += step;
    }

private:
    Duration m_now;
};
