#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace Bench {

// The longest gap between ticks of a 10 ms timer on the main thread, and of
// the same sleeper on an idle thread of its own. Also the most CPU time the
// main thread used between two ticks: the part of a gap that is the
// program's own work rather than the machine's scheduling.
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
        m_cpuAtTick = threadCpuNs();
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
    double busyMs() const { return double(m_longestBusyNs) / 1e6; }
    double controlGapMs() const { return double(m_controlGapNs.load()) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void tick()
    {
        m_longestGapNs = qMax(m_longestGapNs, m_sinceTick.nsecsElapsed());
        m_sinceTick.restart();
        const qint64 cpu = threadCpuNs();
        m_longestBusyNs = qMax(m_longestBusyNs, cpu - m_cpuAtTick);
        m_cpuAtTick = cpu;
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGapNs = 0;
    qint64 m_cpuAtTick = 0;
    qint64 m_longestBusyNs = 0;
    std::thread m_control;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_controlGapNs{0};
};

} // namespace Bench
