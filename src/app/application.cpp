#include "app/application.h"

#include "app/mainwindow.h"
#include "foundation/applogger.h"
#include "foundation/foundationservices.h"

#include <QApplication>
#include <QTimer>

namespace Application {

int run(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelicandrop"));
    QApplication::setApplicationVersion(QStringLiteral(PELICANDROP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("pelicandrop"));

    // Before anything else can crash or hang.
    FoundationServices::start();

    MainWindow window;
    window.show();

    // For smoke tests: quit on our own after the given number of milliseconds.
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("PELICANDROP_QUIT_AFTER_MS", &ok);
    if (ok && quitAfter >= 0)
        QTimer::singleShot(quitAfter, &app, &QCoreApplication::quit);

    const int exitCode = app.exec();
    AppLogger::flush();
    return exitCode;
}

} // namespace Application
