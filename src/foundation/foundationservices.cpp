/*
 * Runs the launch steps of the foundation services in one fixed order, under a once flag that
 * makes a concurrent second caller wait until the first has finished.
 */
#include "foundation/foundationservices.h"

#include "foundation/applogger.h"
#include "foundation/crashguard.h"
#include "foundation/mainthreadwatchdog.h"
#include "foundation/metricscollector.h"
#include "platform/system/metricsource.h"

#include <mutex>

namespace FoundationServices {

void start()
{
    static std::once_flag once;
    std::call_once(once, [] {
        installCrashGuard();
        reportPreviousCrash();
        // Looks for old markers before markRunning adds this run's own.
        reportUnexpectedEnds();
        markRunning();
        MainThreadWatchdog::shared().start();
        MetricSource::shared().addSubscriber(&MetricsCollector::shared());
        AppLogger::app().info(QStringLiteral("MetricKit subscriber registered"));
    });
}

} // namespace FoundationServices
