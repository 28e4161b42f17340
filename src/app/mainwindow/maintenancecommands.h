#pragma once

#include <QString>

class AppState;
class QWidget;

// The Help menu's maintenance commands and the launch-time update check, as
// plain calls for the window and its menus.
namespace MaintenanceCommands {

// Menu texts.
QString exportDiagnosticReportText(); // "Export Diagnostic Report…"
QString checkForUpdatesText();        // "Check for Updates…"

// "Export Diagnostic Report…": generates the report and asks where to save
// it, with `window` as the dialogs' parent.
void exportDiagnosticReport(AppState *state, QWidget *window);
// "Check for Updates…" (and a click on the update badge).
void checkForUpdates();
// When the first window shows; runs once per process whoever calls it.
void runLaunchCheck();

} // namespace MaintenanceCommands
