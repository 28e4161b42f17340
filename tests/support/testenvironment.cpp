#include "testenvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QTemporaryDir *isolatedRoot()
{
    // Released at exit, which removes the folder.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelicandrop-test-XXXXXX"));
    return &dir;
}

// Runs the calls still queued when the test program ends, before the
// application object goes, as the application itself does at its exit: the
// coroutines that the last test's objects cancelled when they went resume
// from such calls and end, rather than stay suspended and leak.
void runQueuedCalls()
{
    QCoreApplication::sendPostedEvents();
}

void setFolder(const char *variable, const QString &path)
{
    QDir().mkpath(path);
    qputenv(variable, QFile::encodeName(path));
}

} // namespace

namespace TestEnvironment {

void isolate()
{
    const QString base = isolatedRoot()->path();
    setFolder("HOME", base + QStringLiteral("/home"));
    setFolder("XDG_DATA_HOME", base + QStringLiteral("/data"));
    setFolder("XDG_CONFIG_HOME", base + QStringLiteral("/config"));
    setFolder("XDG_CACHE_HOME", base + QStringLiteral("/cache"));
    setFolder("XDG_STATE_HOME", base + QStringLiteral("/state"));
    setFolder("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == u"offscreen")
        qputenv("QT_QPA_PLATFORM", offscreenPlatform().toUtf8());
    qAddPostRoutine(&runQueuedCalls);
}

QString root()
{
    return isolatedRoot()->path();
}

QString binaryDir()
{
    return qEnvironmentVariable("PELICANDROP_TEST_BINARY_DIR");
}

QString offscreenPlatform()
{
    // A file of the source tree: a test that re-runs itself as another user
    // reads it too, where it could not enter this process's own folder.
    return QStringLiteral("offscreen:configfile=" PD_OFFSCREEN_SCREEN);
}

} // namespace TestEnvironment
