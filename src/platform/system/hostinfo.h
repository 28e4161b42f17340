#pragma once

#include <QByteArray>
#include <QString>

// What the log's session record says about the machine it runs on.
namespace HostInfo {

// The operating system family: "Linux" here.
QString platformName();
// The operating system and its version as the system reports them, e.g.
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
QString osVersion();
// The computer's user-visible name: the "pretty" host name the desktop shows
// (PRETTY_HOSTNAME in /etc/machine-info), else the host name, else "Linux".
QString computerName();

// The computer's name as the window shows it ("Copy to " + the name): the
// pretty host name (what org.freedesktop.hostname1 keeps in
// /etc/machine-info), else the host name, else "Computer".
QString shownComputerName();

// The pretty host name, else the host name, else `fallback`.
QString computerNameOr(const QString &fallback);

// PRETTY_HOSTNAME out of the text of a machine-info file; empty when absent.
QString prettyHostName(const QByteArray &machineInfo);

} // namespace HostInfo
