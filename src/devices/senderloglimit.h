#pragma once

#include "platform/async/clock.h"

#include <QHash>
#include <QString>

#include <chrono>

// How many log lines that strangers on the network can cause. Within each
// interval a line of one kind is let through at most once per sender, and no
// more than the budget in all; what is held back is counted, so the owner can
// log the count when the interval ends. The interval opens with the first
// line asked for, so a quiet network costs nothing.
class SenderLogLimit
{
public:
    SenderLogLimit(std::chrono::milliseconds interval, int budget, const Clock *clock);

    // Whether a line of this kind from this sender may be logged now.
    bool mayLog(const QString &kind, const QString &sender);
    // Ends the interval when it is over: returns how many lines it held back
    // (0 when none, or when the interval is still running).
    int closeIntervalIfDue();

private:
    const std::chrono::milliseconds m_interval;
    const int m_budget;
    const Clock *m_clock;
    Clock::Duration m_intervalStart{};
    bool m_intervalOpen = false;
    int m_logged = 0;
    int m_leftOut = 0;
    QHash<QString, Clock::Duration> m_lastLogged; // by kind and sender address
};
