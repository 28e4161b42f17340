#pragma once

// The process-wide foundation services, started once at launch so that a
// crash or a hang of the program leaves its record.
namespace FoundationServices {

// Installs the crash guard, reports a breadcrumb left by the previous run
// and any run that ended without a clean exit, marks this run as running,
// starts the shared main-thread watchdog, and registers the shared metrics
// collector with the metric source. Call on the main thread once the Qt
// application exists; later calls do nothing.
void start();

} // namespace FoundationServices
