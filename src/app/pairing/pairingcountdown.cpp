/*
 * Turns a start time and a lifetime into a fraction left and an end test. It runs no timer: the
 * caller passes the current time to each query.
 */
#include "app/pairing/pairingcountdown.h"

#include "devices/pairingclient.h"

#include <algorithm>

std::chrono::milliseconds PairingCountdown::lifetime(int expiresInSeconds)
{
    const qint64 seconds = PairingClient::codeLifetime(expiresInSeconds);
    return std::chrono::milliseconds(seconds * 1000);
}

void PairingCountdown::start(Clock::Duration now, std::chrono::milliseconds lifetime)
{
    m_started = true;
    m_start = now;
    // At least 1 ms, so progress() never divides by zero.
    m_lifetime = std::max(lifetime, std::chrono::milliseconds(1));
}

double PairingCountdown::progress(Clock::Duration now) const
{
    if (!m_started)
        return 1.0;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const double total = std::chrono::duration<double>(m_lifetime).count();
    // With 20 s of life, 5 s gives 1 - 5/20 = 0.75; 25 s gives -0.25, clamped to 0.
    return std::clamp(1.0 - elapsed / total, 0.0, 1.0);
}

bool PairingCountdown::hasRunOut(Clock::Duration now) const
{
    return m_started && now - m_start >= m_lifetime;
}
