#include "app/application.h"

#include "app/applicationshell.h"
#include "app/mainwindow/maintenancecommands.h"
#include "app/mainwindow/mainwindow.h"
#include "app/mainwindow/uiprobe.h"
#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "foundation/applogger.h"
#include "foundation/usernotice.h"
#include "platform/system/singleinstance.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace Application {

namespace {

// For smoke tests: quit on our own after the given number of milliseconds.
void quitAfterTestTimeout(QApplication &app)
{
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("PELICANDROP_QUIT_AFTER_MS", &ok);
    if (ok && quitAfter >= 0)
        QTimer::singleShot(quitAfter, &app, &QCoreApplication::quit);
}

// A start that cannot go on says why in a window too: started from the
// launcher, nobody reads standard error. Returns once the alert is closed.
int failStart(QApplication &app, const QString &reason)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    QApplication::translate("Application", "Pelicandrop can't start"),
                    QMessageBox::Close);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(reason);
    QObject::connect(&box, &QMessageBox::finished, &app, &QCoreApplication::quit);
    box.open();
    quitAfterTestTimeout(app);
    app.exec();
    return 1;
}

} // namespace

int run(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelicandrop"));
    QApplication::setApplicationVersion(QStringLiteral(PELICANDROP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("pelicandrop"));
    UiProbe::applyPaletteFromEnvironment();

    // One program per user: a later start asks the running one for a window
    // and ends here, before it touches the identity, the logs or the network.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Role::running:
        break;
    case SingleInstance::Role::handedOver:
        return 0;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "Pelicandrop is already running but does not answer: %s\n",
                     qPrintable(instance.errorString()));
        return 1;
    }

    // The identity's files that are there but cannot be used (a named pipe
    // or a link in their place, a file that cannot be read) stop the start
    // with their reason: going on would make a new identity over them.
    if (const CertificateManager::IdentityResult identity = CertificateManager::shared().identity();
        identity.error == CertificateManager::Error::unusableFile) {
        UserNotice::tellOnce(AppLogger::security(), identity.errorText());
        AppLogger::flush();
        return failStart(app, identity.errorText());
    }

    int exitCode = 0;
    {
        // The one application state of the process; its construction also
        // starts the crash guard, the watchdog and the metric subscriber.
        AppState appState;
        ApplicationShell shell(&appState);
        shell.openWindow();
        QObject::connect(&instance, &SingleInstance::newWindowRequested, &shell, [&shell] {
            AppLogger::app().info(QStringLiteral("New window asked for by another start"));
            MainWindow *window = shell.openWindow();
            window->raise();
            window->activateWindow();
        });
        UiProbe::installFromEnvironment(&app);
        // The silent update check, once the first window is on screen.
        QTimer::singleShot(0, &app, [] { MaintenanceCommands::runLaunchCheck(); });

        quitAfterTestTimeout(app);

        exitCode = app.exec();
    }
    // The windows are gone and have cancelled their waits; the coroutines
    // woken by that resume from calls they queued, which run here, so none
    // is left suspended when the application object goes.
    QCoreApplication::sendPostedEvents();
    AppLogger::flush();
    return exitCode;
}

} // namespace Application
