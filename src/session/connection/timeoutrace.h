#pragma once

#include "platform/async/cancellation.h"

#include <QTimer>

#include <chrono>

// One request raced against a time limit, for requests whose session allows
// more time than the caller will wait (the first look at a phone gives up
// after a few seconds, whatever its session would tolerate):
//
//     TimeoutRace race(limit, token);
//     auto result = co_await client->getInfo(race.token());
//     if (!result.ok() && race.timedOut())
//         ... report a time-out, not the cancel that ended the request
//
// The request runs on race.token(): the limit cancels it, and so does the
// caller's own token. Lives in the awaiting coroutine's frame; never moved.
// Main thread only.
class TimeoutRace
{
public:
    TimeoutRace(std::chrono::milliseconds limit, const CancellationToken &outer);
    TimeoutRace(const TimeoutRace &) = delete;
    TimeoutRace &operator=(const TimeoutRace &) = delete;

    CancellationToken token() const { return m_source.token(); }
    // The limit ran out before the caller's token was cancelled.
    bool timedOut() const { return m_timedOut; }

private:
    CancellationSource m_source;
    CancellationRegistration m_outer;
    QTimer m_timer;
    bool m_timedOut = false;
};
