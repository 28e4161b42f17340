#pragma once

#include "foundation/applogger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

struct MainThreadWatchdogSettings
{
    std::chrono::milliseconds checkInterval{3000};
    // Only shown in log texts: detection is by whole ticks.
    double hangThresholdSeconds = 2.0;
    // A hang is reported again only after more than this much time.
    std::chrono::milliseconds reportInterval{10000};
};

// Notices when the main thread stops answering. A thread of its own ticks at
// a fixed interval; each tick checks whether the ping posted to the main
// thread at the previous tick has run, then posts a fresh one. A tick whose
// ping is still waiting counts as a hang; hang reports are rate-limited, and
// the first answered tick after a hang logs the recovery. It only observes:
// it never waits for the main thread, interrupts or restarts anything.
class MainThreadWatchdog
{
public:
    using Clock = std::chrono::steady_clock;

    using Settings = MainThreadWatchdogSettings;
    // Runs a function on the main thread, later; never waits for it.
    using PostToMain = std::function<void(std::function<void()>)>;

    static MainThreadWatchdog &shared();

    // The ping target is created on the calling thread, which must be the
    // one to watch; pass post to ping another way (tests).
    explicit MainThreadWatchdog(Settings settings = {},
                                LogFunction log = logFunction(AppLogger::app()),
                                PostToMain post = {},
                                std::function<Clock::time_point()> now = &Clock::now);
    ~MainThreadWatchdog();
    MainThreadWatchdog(const MainThreadWatchdog &) = delete;
    MainThreadWatchdog &operator=(const MainThreadWatchdog &) = delete;

    // Starts the ticks; later calls do nothing. Logs "Main thread watchdog
    // started".
    void start();
    bool isStarted() const;
    // Ends the ticks for good (process exit, tests).
    void stop();

    // One tick. The ticking thread calls it; tests that never start() the
    // watchdog call it themselves to step through hangs.
    void check();

private:
    void run();
    void logHangContext();

    const Settings m_settings;
    const LogFunction m_log;
    const std::function<Clock::time_point()> m_now;
    PostToMain m_post;
    QObject *m_pingTarget = nullptr;

    // Shared with queued pings, which may outlive the watchdog.
    const std::shared_ptr<std::atomic<bool>> m_isResponded;
    int m_hangCount = 0;
    std::optional<Clock::time_point> m_lastHangLog;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopRequested;
    bool m_started = false;
    bool m_stopping = false;
    std::thread m_thread;
};
