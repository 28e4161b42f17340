/*
 * Opens the main windows, tracks them by weak pointers and carries out the commands of their
 * menus. Each window is given a callback into runCommand, so a command from one window can act on
 * the whole program. When a window is destroyed, a queued call to windowGone tidies the list and
 * quits once it is empty. The update check and the report go through replaceable functions set in
 * the constructor.
 */
#include "app/applicationshell.h"

#include "app/diagnostics/logfilecommands.h"
#include "app/mainwindow/aboutwindow.h"
#include "app/mainwindow/maintenancecommands.h"
#include "app/mainwindow/mainwindow.h"
#include "foundation/applogger.h"
#include "ui/seams.h"

#include <QApplication>

ApplicationShell::ApplicationShell(AppState *appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
    // Only the main windows count.
    QApplication::setQuitOnLastWindowClosed(false);
    checkForUpdates = [] { MaintenanceCommands::checkForUpdates(); };
    exportDiagnostics = [this] {
        // The report's dialogs open over the window the command came from.
        auto *window = qobject_cast<MainWindow *>(QApplication::activeWindow());
        // The active window may be absent or of another type, which makes the cast null; the first
        // open main window then stands in, or null if there is none.
        const QList<MainWindow *> open = windows();
        if (!window && !open.isEmpty())
            window = open.first();
        MaintenanceCommands::exportDiagnosticReport(m_appState, window);
    };
}

ApplicationShell::~ApplicationShell()
{
    // windowGone is connected as queued, so these deletions don't change the list while the loop
    // walks it.
    for (const QPointer<MainWindow> &window : std::as_const(m_windows))
        delete window.data();
}

MainWindow *ApplicationShell::openWindow()
{
    auto *window =
        new MainWindow(m_appState, [this](AppMenus::Command command) { runCommand(command); });
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QObject::destroyed, this, &ApplicationShell::windowGone, Qt::QueuedConnection);
    m_windows.append(window);
    window->show();
    return window;
}

QList<MainWindow *> ApplicationShell::windows() const
{
    QList<MainWindow *> open;
    for (const QPointer<MainWindow> &window : m_windows) {
        if (window)
            open.append(window);
    }
    return open;
}

void ApplicationShell::windowGone()
{
    // Qt clears a QPointer before destroyed is emitted, so the closed window's entry is null by
    // now.
    m_windows.removeAll(nullptr);
    if (m_windows.isEmpty())
        QCoreApplication::quit();
}

void ApplicationShell::runCommand(AppMenus::Command command)
{
    switch (command) {
    case AppMenus::Command::about:
        AboutWindowController::shared().show();
        return;
    case AppMenus::Command::newWindow:
        openWindow();
        return;
    case AppMenus::Command::quit:
        // Each window closes as the user closes it: one whose batch runs
        // asks first, and quitting waits for that answer.
        for (MainWindow *window : windows()) {
            // A refusal ends the command, but windows closed before it stay closed.
            if (!window->close())
                return;
        }
        QCoreApplication::quit();
        return;
    case AppMenus::Command::checkForUpdates:
        if (checkForUpdates)
            checkForUpdates();
        return;
    case AppMenus::Command::exportDiagnostics:
        if (exportDiagnostics)
            exportDiagnostics();
        return;
    case AppMenus::Command::openLogFile:
        LogFileCommands::openLogFile(Workspace::shared(), logsDirectory());
        return;
    case AppMenus::Command::openLogFolder:
        LogFileCommands::openLogFolder(Workspace::shared(), logsDirectory());
        return;
    }
}
