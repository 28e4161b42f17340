#pragma once

#include <QStringList>

// The child roles of the benchmark: the fake phone, and our client (the whole
// of pelicandrop-benchclient, and --run-batch of pelicandrop-bench). Each
// runs in a process of its own, so the parent reads the batch's CPU time and
// peak memory from the kernel exactly as it reads curl's.
namespace BenchRoles {

// "--serve-phone STORAGE CLIENT_FINGERPRINT": the fake phone serving STORAGE
// to that client on 127.0.0.1. Prints "PORT FINGERPRINT" once it listens and
// serves until its standard input closes.
int servePhone(const QStringList &arguments);

// "--run-batch download|upload|client-loop URL PHONE_FINGERPRINT KEY.pem CERT.pem FROM TO":
// one batch through the transfer service, timed on the main thread.
//   download: FROM is the phone folder, TO the local destination; the files
//             are those of the storage folder named by --listing.
//   upload:   FROM is a local folder whose files are sent, TO the phone folder.
//   client-loop: the download's files through the client alone, one after
//             the other, without the service (the reference for its cost).
// Prints one line of key=value figures: seconds, files, completed, the time
// of each tenth and the longest gap of a 10 ms main-thread ticker.
int runBatch(const QStringList &arguments);

} // namespace BenchRoles
