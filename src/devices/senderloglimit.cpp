/*
 * Decides whether a log line may be written and counts the ones held back. mayLog() opens an
 * interval when none is running and notes when each kind and sender last got through; the owner
 * must keep calling closeIntervalIfDue(), since nothing else restores the budget.
 */
#include "devices/senderloglimit.h"

#include <utility>

SenderLogLimit::SenderLogLimit(std::chrono::milliseconds interval, int budget,
                               const Clock *clock)
    : m_interval(interval)
    , m_budget(budget)
    , m_clock(clock)
{
}

bool SenderLogLimit::mayLog(const QString &kind, const QString &sender)
{
    const Clock::Duration now = m_clock->now();
    if (!m_intervalOpen) {
        m_intervalOpen = true;
        m_intervalStart = now;
    }
    const QString key = kind + u' ' + sender;
    const auto last = m_lastLogged.constFind(key);
    // A refused line leaves the sender's time untouched, so a sender that never pauses still gets
    // a line once a full interval has passed since its last logged one, if the budget allows.
    if ((last != m_lastLogged.cend() && now - *last < m_interval) || m_logged >= m_budget) {
        ++m_leftOut;
        return false;
    }
    m_lastLogged.insert(key, now);
    ++m_logged;
    return true;
}

int SenderLogLimit::closeIntervalIfDue()
{
    const Clock::Duration now = m_clock->now();
    if (!m_intervalOpen || now - m_intervalStart < m_interval)
        return 0;
    m_intervalOpen = false;
    m_logged = 0;
    // Only senders heard within the last interval are still held back, so the
    // table never holds much more than two intervals' budgets.
    m_lastLogged.removeIf([&](const auto &entry) { return now - entry.value() >= m_interval; });
    return std::exchange(m_leftOut, 0);
}
