#include "panes/namerules.h"

namespace NameRules {

bool isValidItemName(const QString &name)
{
    // "/" would reach into another folder and ".."/"." name a folder that is
    // already there; a NUL ends the name early at the system call.
    if (name.trimmed().isEmpty())
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return false;
    return name != u"." && name != u"..";
}

} // namespace NameRules
