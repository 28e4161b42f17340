#pragma once

#include <QList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// The progress reports of one batch run on their way to the main thread.
//
// Strategy: a report only leaves its count here; one delivery at a time is
// queued on the main thread and applies the latest count of every item
// reported since the one before, so a run of many small files costs a
// queued call per interval rather than one per file and report. The first
// report after a quiet interval goes at once (as a queued call, even from
// the main thread); one that follows sooner waits for the interval to pass.
// Reports may come from any thread; the delivery runs on the main thread.
class ProgressGate final : public std::enable_shared_from_this<ProgressGate>
{
public:
    struct Report
    {
        int index = -1;
        QUuid itemId;
        qint64 bytes = 0;
    };
    // Applies the reports gathered since the last delivery, oldest item first.
    using Deliver = std::function<void(const QList<Report> &)>;

    // About a frame of the display: the window repaints no faster.
    static constexpr std::chrono::milliseconds defaultInterval{16};

    static std::shared_ptr<ProgressGate> create(Deliver deliver,
                                                std::chrono::milliseconds interval =
                                                    defaultInterval);

    void report(int index, const QUuid &itemId, qint64 bytes);

private:
    using Clock = std::chrono::steady_clock;

    ProgressGate(Deliver deliver, std::chrono::milliseconds interval);
    void deliver();

    const Deliver m_deliver;
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    QList<Report> m_reports;
    bool m_queued = false;
    Clock::time_point m_lastDelivery{};
};
