/*
 * Gives the version macro as trimmed text, or nothing when it is undefined or blank.
 */
#include "platform/release/appversion.h"

namespace AppVersion {

std::optional<QString> shortVersionString()
{
#ifdef PELICANDROP_VERSION
    const QString version = QStringLiteral(PELICANDROP_VERSION).trimmed();
    if (!version.isEmpty())
        return version;
#endif
    return std::nullopt;
}

} // namespace AppVersion
