#include "platform/files/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace Paths {

QString applicationSupportDirectory()
{
    // Not the application-specific location: the folder name is ours to choose.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString applicationDirectory()
{
    return applicationSupportDirectory() + QStringLiteral("/Pelicandrop");
}

QString stateDirectory()
{
    // Qt 6.4 has no standard location for it. A relative value is invalid
    // and ignored, as for the other XDG folders.
    const QString configured = qEnvironmentVariable("XDG_STATE_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString applicationStateDirectory()
{
    return stateDirectory() + QStringLiteral("/Pelicandrop");
}

} // namespace Paths
