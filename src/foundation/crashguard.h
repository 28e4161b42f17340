#pragma once

#include "foundation/applogger.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Leaves a short breadcrumb file when the process dies of a fatal signal or
// an uncaught exception, and reports it at the next start.
//
// The signal handler runs on an alternate stack (so a stack overflow still
// gets its breadcrumb), writes from a path computed before it was installed,
// formats into a fixed buffer and calls only async-signal-safe functions; it
// appends its line in one write so that an exception text written just
// before (uncaught exception, then abort) survives. It then restores the
// default action and re-raises, so the process still ends by its signal.

// "crash_breadcrumb.txt" in the Logs folder; computed once, creating the
// folder on the way.
QString crashBreadcrumbPath();

// Installs the handlers of SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV and
// SIGTRAP and the terminate handler, then logs "CrashGuard installed". Once
// per process, at start-up, on the main thread.
void installCrashGuard();
// Logs and removes a breadcrumb left by the previous run.
void reportPreviousCrash();
void reportPreviousCrash(const QString &breadcrumbPath, const LogFunction &log);

// A signal, an exception or a hang leaves a breadcrumb; a kill (SIGKILL, the
// power going off) leaves nothing but what was written before it. So every
// run also leaves a "running-<pid>" marker in the Logs folder, holding its pid
// and start time, and removes it when it ends normally or by a caught crash.
// A marker whose process is gone, or is no longer this program, tells the
// next start that a run ended unexpectedly. One marker per process, so a
// second instance running at the same time is never taken for a dead one.
QString runningMarkerPath(qint64 pid);
// Writes this process's marker and removes it again at a normal exit. Once
// per process, after reportUnexpectedEnds().
void markRunning();
// Logs "Previous session ended unexpectedly" for each marker in the folder
// whose process is gone or no longer this program, and removes it. Markers
// of live instances, and this process's own, stay.
void reportUnexpectedEnds();
void reportUnexpectedEnds(const QString &logsFolder, const LogFunction &log);

void crashSignalHandler(int signal);
// The terminate handler: records the exception in flight, then lets the
// process end as it would have.
[[noreturn]] void uncaughtExceptionHandler();

// The breadcrumb texts.
QByteArray signalBreadcrumb(int signal);
QByteArray exceptionBreadcrumb(const QString &name, const std::optional<QString> &reason,
                               const QStringList &callStackSymbols, const QDateTime &time);
