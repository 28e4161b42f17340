#pragma once

#include "app/mainwindow/appmenus.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class AppState;
class MainWindow;

// The application around its windows: the one AppState of the process, the
// main windows (each with its own connection and transfer engine), the menu
// commands, and quitting when the last main window closes (an About window
// left open does not keep the program running).
class ApplicationShell final : public QObject
{
    Q_OBJECT
public:
    explicit ApplicationShell(AppState *appState, QObject *parent = nullptr);
    ~ApplicationShell() override;

    // Opens and shows a new main window.
    MainWindow *openWindow();
    QList<MainWindow *> windows() const;

    void runCommand(AppMenus::Command command);

    // The update check and the diagnostic report; MaintenanceCommands' by
    // default (tests put their own in).
    std::function<void()> checkForUpdates;
    std::function<void()> exportDiagnostics;

private:
    void windowGone();

    AppState *m_appState;
    QList<QPointer<MainWindow>> m_windows;
};
