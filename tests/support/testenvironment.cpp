#include "testenvironment.h"

#include <QByteArray>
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
    setFolder("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString root()
{
    return isolatedRoot()->path();
}

QString binaryDir()
{
    return qEnvironmentVariable("PELICANDROP_TEST_BINARY_DIR");
}

} // namespace TestEnvironment
