/*
 * Forwards the maintenance commands to the diagnostic export and the shared UpdaterController, and
 * supplies their fixed menu texts; it keeps no state.
 */
#include "app/mainwindow/maintenancecommands.h"

#include "app/diagnostics/diagnosticexport.h"
#include "app/updates/updatercontroller.h"

namespace MaintenanceCommands {

QString exportDiagnosticReportText()
{
    return QStringLiteral("Export Diagnostic Report\u2026");
}

QString checkForUpdatesText()
{
    return QStringLiteral("Check for Updates\u2026");
}

void exportDiagnosticReport(AppState *state, QWidget *window)
{
    DiagnosticReportExport::exportDiagnosticReport(state, window);
}

void checkForUpdates()
{
    UpdaterController::shared().checkForUpdates();
}

void runLaunchCheck()
{
    // Uses the same shared controller as the menu command.
    UpdaterController::shared().runLaunchCheck();
}

} // namespace MaintenanceCommands
