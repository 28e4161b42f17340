#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace Bench {

// The longest gap between ticks of a 10 ms timer on the main thread, and of
// the same sleeper on an idle thread of its own.
class GapMeter
{
public:
    GapMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(10);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { tick(); });
        m_ticker.start();
        m_sinceTick.start();
        m_control = std::thread([this] {
            QElapsedTimer since;
            since.start();
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                m_controlGapNs = qMax(m_controlGapNs.load(), since.nsecsElapsed());
                since.restart();
            }
        });
    }
    ~GapMeter() { stop(); }

    void stop()
    {
        if (m_stop.exchange(true))
            return;
        tick();
        m_ticker.stop();
        m_control.join();
    }
    double gapMs() const { return double(m_longestGapNs) / 1e6; }
    double controlGapMs() const { return double(m_controlGapNs.load()) / 1e6; }

private:
    void tick()
    {
        m_longestGapNs = qMax(m_longestGapNs, m_sinceTick.nsecsElapsed());
        m_sinceTick.restart();
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGapNs = 0;
    std::thread m_control;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_controlGapNs{0};
};

} // namespace Bench
