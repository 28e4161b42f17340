#pragma once

#include "benchsupport.h"

#include <QString>

// nginx as a server we did not write: an unprivileged process with its own
// prefix and configuration in `folder`, on 127.0.0.1, TLS 1.3 only, asking
// every client for a certificate and accepting only the computer's. It
// serves the files below `storage` on the phone's download path
// ("/api/v2/download" + `phoneRoot` + "/..."), Range requests included, and
// answers the download-session beacons with an empty object. nginx has no
// handler for the phone's upload (a POST with its own headers), so uploads
// stay against the fake phone.
class NginxServer
{
public:
    // Writes the keys and the configuration and starts nginx; false with a
    // reason in `error` when it does not listen within a few seconds.
    bool start(const QString &folder, const QString &storage, const QString &phoneRoot,
               const QString &clientCertificate, QString *error);
    void stop() { m_process.stop(); }

    // "https://127.0.0.1:PORT"; empty until started.
    const QString &url() const { return m_url; }
    // The fingerprint of nginx's certificate, as our client pins it.
    const QString &fingerprint() const { return m_fingerprint; }
    // nginx's certificate (it names 127.0.0.1), for curl's --cacert.
    const QString &certificate() const { return m_certificate; }

private:
    Bench::Server m_process;
    QString m_url;
    QString m_fingerprint;
    QString m_certificate;
};
