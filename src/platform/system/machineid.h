#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// This computer's lasting id, as this program may use it. The system's
// machine id (/etc/machine-id) is meant to stay on the machine, so it never
// leaves this module: what callers get is a UUID derived from it with a keyed
// hash and this program's own key, the same on every start, useless for
// finding the machine id or matching this computer across other programs.
namespace MachineId {

QString defaultPath();

// The machine id's 16 bytes from a machine-id file (32 hexadecimal digits);
// nothing when the file is missing, unset ("uninitialized", all zeros) or not
// of that form.
std::optional<QByteArray> readMachineId(const QString &path);

// The program's UUID for a machine id, in upper-case text with dashes
// ("8-4-4-4-12"), as a version 4 UUID.
QString applicationUuid(const QByteArray &machineId);

// applicationUuid() of the machine id at path; nothing when there is none.
std::optional<QString> platformUuid(const QString &path = defaultPath());

} // namespace MachineId
