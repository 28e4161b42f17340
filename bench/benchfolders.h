#pragma once

#include <QString>

namespace Bench {

// A camera's import folder of `entries` entries in `root`: mostly photos,
// some videos and documents, one folder in fifty; names with numbers that
// sort by value. Files get a size of their own without their bytes.
bool makeFolder(const QString &root, int entries);

} // namespace Bench
