#include "platform/paths.h"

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

} // namespace Paths
