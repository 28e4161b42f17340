#pragma once

#include <QString>

class AppLogger;

// A problem the user must hear of even where no window shows it (a file of
// the program's own that it cannot use): said on standard error and logged
// at level error, so that it stands in the system log too. Each message is
// said once per process, however many callers meet the same problem.
// Safe from any thread.
namespace UserNotice {

void tellOnce(const AppLogger &logger, const QString &message);

} // namespace UserNotice
