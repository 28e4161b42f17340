#include "foundation/mainthreadwatchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>

#include <pthread.h>

namespace {

std::atomic<MainThreadWatchdog *> g_shared{nullptr};

QString threadCountText()
{
    // Every running thread of the process is listed under /proc/self/task.
    const qsizetype threads =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    return threads == 1 ? QStringLiteral("single") : QStringLiteral("multi");
}

double seconds(std::chrono::milliseconds interval)
{
    return std::chrono::duration<double>(interval).count();
}

} // namespace

MainThreadWatchdog &MainThreadWatchdog::shared()
{
    // Never destroyed; its ticks end with the application object (see start()).
    static auto *watchdog = [] {
        auto *w = new MainThreadWatchdog;
        g_shared.store(w);
        return w;
    }();
    return *watchdog;
}

MainThreadWatchdog::MainThreadWatchdog(Settings settings, LogFunction log, PostToMain post,
                                       std::function<Clock::time_point()> now)
    : m_settings(settings)
    , m_log(std::move(log))
    , m_now(std::move(now))
    , m_post(std::move(post))
    , m_isResponded(std::make_shared<std::atomic<bool>>(true))
{
    if (!m_post) {
        m_pingTarget = new QObject;
        QObject *target = m_pingTarget;
        m_post = [target](std::function<void()> ping) {
            QMetaObject::invokeMethod(target, std::move(ping), Qt::QueuedConnection);
        };
    }
}

MainThreadWatchdog::~MainThreadWatchdog()
{
    stop();
    // No tick runs any more; its pending pings go with the target.
    delete m_pingTarget;
}

void MainThreadWatchdog::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started || m_stopping)
            return;
        m_started = true;
    }
    m_log(LogLevel::info, QStringLiteral("Main thread watchdog started"),
          LogContext{{QStringLiteral("interval"), seconds(m_settings.checkInterval)},
                     {QStringLiteral("threshold"), m_settings.hangThresholdSeconds}});
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "pd-watchdog");

    if (this == g_shared.load() && QCoreApplication::instance()) {
        // Once the application object goes, nothing would answer the pings:
        // stop ticking rather than post into a main thread that is tearing
        // down.
        qAddPostRoutine([] { MainThreadWatchdog::shared().stop(); });
    }
}

bool MainThreadWatchdog::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started && !m_stopping;
}

void MainThreadWatchdog::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopRequested.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void MainThreadWatchdog::run()
{
    const auto interval = m_settings.checkInterval;
    auto next = Clock::now() + interval;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopRequested.wait_until(lock, next, [this] { return m_stopping; }))
                return;
        }
        check();
        // A fixed rate; ticks missed while this thread was held up are not
        // made up for in a burst.
        next += interval;
        const auto now = Clock::now();
        if (next <= now)
            next = now + interval;
    }
}

void MainThreadWatchdog::check()
{
    if (!m_isResponded->load()) {
        ++m_hangCount;
        const auto now = m_now();
        if (!m_lastHangLog || now - *m_lastHangLog > m_settings.reportInterval) {
            m_lastHangLog = now;
            m_log(LogLevel::error, QStringLiteral("MAIN THREAD HANG DETECTED"),
                  LogContext{
                      {QStringLiteral("duration"),
                       QString(u'>' + QString::number(m_settings.hangThresholdSeconds, 'f', 1) +
                               u's')},
                      {QStringLiteral("consecutiveHangs"), m_hangCount}});
            logHangContext();
        }
    } else if (m_hangCount > 0) {
        m_log(LogLevel::info, QStringLiteral("Main thread recovered from hang"),
              LogContext{{QStringLiteral("totalHangs"), m_hangCount}});
        m_hangCount = 0;
    }

    m_isResponded->store(false);
    m_post([responded = std::weak_ptr(m_isResponded)] {
        if (const auto flag = responded.lock())
            flag->store(true);
    });
}

void MainThreadWatchdog::logHangContext()
{
    // An event loop has no named modes to read here.
    m_log(LogLevel::error, QStringLiteral("Main thread hang context"),
          LogContext{{QStringLiteral("runLoopModes"), QString()},
                     {QStringLiteral("threadCount"), threadCountText()}});
}
