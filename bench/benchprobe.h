#pragma once

#include <QStringList>

// Diagnostic roles of the benchmark program: one file moved through an
// HttpSession built here, so a buffer size or the Range chunking can be
// varied without touching the client. They print one line of figures.
namespace BenchProbe {

// "--probe-upload URL PHONE_FINGERPRINT KEY CERT FILE PHONE_FOLDER SEND_BUFFER":
// admits FILE by prepare-upload, then posts it with that upload buffer size.
int upload(const QStringList &arguments);

// "--probe-download URL PHONE_FINGERPRINT KEY CERT PHONE_PATH LOCAL_FILE
//  RECEIVE_BUFFER CHUNK": fetches the file in Range requests of CHUNK bytes
// (0: one plain GET) with that receive buffer size.
int download(const QStringList &arguments);

} // namespace BenchProbe
