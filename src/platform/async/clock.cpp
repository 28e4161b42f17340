/*
 * Provides the shared monotonic clock: a stateless wrapper that converts std::chrono::steady_clock
 * readings to Clock's Duration.
 */
#include "platform/async/clock.h"

namespace {

class SteadyClock final : public Clock
{
public:
    Duration now() const override
    {
        return std::chrono::duration_cast<Duration>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

} // namespace

const Clock &Clock::monotonic()
{
    static const SteadyClock clock;
    return clock;
}
