#pragma once

#include <QString>
#include <QStringList>

// The transfers over a link like a home Wi-Fi (HomeLink and the relay):
// our client and curl in the client's namespace, nginx and the fake phone in
// the server's, each server reached through the relay.
//
//     pelicandrop-bench --link [--quick] [--runs N] [--large SIZE]
//                              [--small-count N] [--small-size SIZE]
namespace BenchWifi {

// Checks that a network namespace can be made here and starts the benchmark
// in a fresh one; where none can be made it prints why, skips and succeeds.
int run(const QString &program, const QStringList &arguments);

// "--link-inside ...": the benchmark itself, already in its fresh namespace.
int runInside(const QString &program, const QStringList &arguments);

} // namespace BenchWifi
