/*
 * Sets nginx up in a folder of its own and runs it as a child process. start() makes a key and
 * certificate, writes them and a configuration built from its arguments, launches nginx and waits
 * for the port to answer. The fingerprint and certificate path are stored on the way but the URL
 * only at the end, so a first start that fails leaves url() empty.
 */
#include "benchnginx.h"

#include "testcertificates.h"

#include <QDir>
#include <QFile>

#include <openssl/objects.h>

bool NginxServer::start(const QString &folder, const QString &storage, const QString &phoneRoot,
                        const QString &clientCertificate, QString *error)
{
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const quint16 port = Bench::freeLoopbackPort();
    if (!QDir().mkpath(folder + QStringLiteral("/temp")) || port == 0)
        return failed(QStringLiteral("no folder or no free port"));
    // A certificate naming the address curl connects to, so curl verifies it
    // with --cacert as it would any server's.
    const Ssl::TlsIdentity server = TestCertificates::makeCertificate(
        QStringLiteral("127.0.0.1"), Ssl::generateP256Key(), nullptr, nullptr,
        {{NID_subject_alt_name, QByteArrayLiteral("IP:127.0.0.1")}});
    // The configuration below spells these two names out again as %1/cert.pem and %1/key.pem, so
    // they have to change together.
    m_certificate = folder + QStringLiteral("/cert.pem");
    const QString key = folder + QStringLiteral("/key.pem");
    if (!Bench::writePem(server, key, m_certificate))
        return failed(QStringLiteral("cannot write nginx's key"));
    m_fingerprint = server.fingerprint;

    // One worker, as one phone serves one computer. Keep-alive for as many
    // requests as a batch sends, so that neither client reconnects midway.
    const QString beacon =
        QStringLiteral("  location = %1 { default_type application/json; return 200 \"{}\"; }\n");
    // One arg() call fills in all five values, so a percent sign inside a path is not taken for a
    // placeholder. With daemon and master process off, nginx stays the very process m_process
    // started. Location and alias both end in a slash: with phoneRoot /a, a request for
    // /api/v2/download/a/b.jpg reads b.jpg in storage.
    QString config =
        QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                       "pid %1/nginx.pid;\nerror_log %1/error.log;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n access_log off;\n"
                       " client_body_temp_path %1/temp/body;\n proxy_temp_path %1/temp/proxy;\n"
                       " fastcgi_temp_path %1/temp/fastcgi;\n uwsgi_temp_path %1/temp/uwsgi;\n"
                       " scgi_temp_path %1/temp/scgi;\n"
                       " keepalive_requests 1000000;\n keepalive_timeout 120s;\n"
                       " server {\n  listen 127.0.0.1:%2 ssl;\n"
                       "  ssl_protocols TLSv1.3;\n"
                       "  ssl_certificate %1/cert.pem;\n  ssl_certificate_key %1/key.pem;\n"
                       "  ssl_client_certificate %3;\n  ssl_verify_client on;\n"
                       "  default_type application/octet-stream;\n"
                       "  location %4/ { alias %5/; }\n")
            .arg(folder, QString::number(port), clientCertificate,
                 QStringLiteral("/api/v2/download") + phoneRoot, storage);
    // Added after the substitution above because the beacon text has a %1 of its own. The = in it
    // matches the exact path only.
    for (const char *path : {"/api/v2/download-session", "/api/v2/download-session/end"})
        config += beacon.arg(QLatin1String(path));
    config += QStringLiteral(" }\n}\n");
    QFile file(folder + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return failed(QStringLiteral("cannot write nginx's configuration"));
    // QFile buffers what it is given, so the file is closed before nginx reads it.
    file.close();
    if (!m_process.start({QStringLiteral("nginx"), QStringLiteral("-p"), folder + u'/',
                          QStringLiteral("-e"), folder + QStringLiteral("/error.log"),
                          QStringLiteral("-c"), folder + QStringLiteral("/nginx.conf")}))
        return failed(QStringLiteral("nginx cannot be started (is it installed?)"));
    if (!Bench::waitForListener(port, 5000)) {
        m_process.stop();
        // nginx gives its reasons in this log; if it cannot be opened, the message ends without
        // one.
        QFile log(folder + QStringLiteral("/error.log"));
        return failed(QStringLiteral("nginx did not listen: ") +
                      QString::fromUtf8(log.open(QIODevice::ReadOnly) ? log.readAll().trimmed()
                                                                      : QByteArray()));
    }
    m_url = QStringLiteral("https://127.0.0.1:") + QString::number(port);
    return true;
}
