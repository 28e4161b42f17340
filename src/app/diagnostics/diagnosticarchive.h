#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// ZIP archives of the diagnostic report, written with libzip in this process
// (no child program).
namespace DiagnosticArchive {

// Packs `files` into a new archive at `archivePath`, each under its file
// name alone (no folders), in the given order. Refuses to open an existing
// path. The error text, or nothing on success; a failed archive is removed.
std::optional<QString> write(const QString &archivePath, const QStringList &files);

// The entry names of an archive in their order; nothing when it can't be read.
std::optional<QStringList> entryNames(const QString &archivePath);

} // namespace DiagnosticArchive
