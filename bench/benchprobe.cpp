/*
 * Times one file's transfer through an HttpSession whose buffer size comes from the command line.
 * Each role makes a TransferClient and borrows its TLS delegate and URLs for that session. The
 * client is declared before the session and is therefore destroyed after it. Once the transfer has
 * been tried a role returns 0 even if it failed, so success has to be read from ok= in the printed
 * line.
 */
#include "benchprobe.h"

#include "benchsupport.h"

#include "devices/pinnedcertdelegate.h"
#include "platform/http/httpsession.h"
#include "session/client/transferclient.h"

#include "corotest.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

namespace BenchProbe {

int upload(const QStringList &a)
{
    if (a.size() != 7)
        return 2;
    const std::optional<Ssl::TlsIdentity> identity = Bench::readPem(a.at(2), a.at(3));
    if (!identity)
        return 1;
    TransferClient::Options options;
    options.identity = [identity] { return identity; };
    options.networkLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.securityLog = options.networkLog;
    TransferClient client(a.at(0), a.at(1), options);
    // This size is announced in prepareUpload(), sent as the body's length and used for the rate,
    // so the file must not change in between.
    const qint64 size = QFileInfo(a.at(4)).size();
    // The answer to this call holds the session id and the token that the POST must carry. The id
    // "1" has to be the same in the announced file, the token lookup and X-File-Id.
    const auto admitted = TestSupport::runTask(
        client.prepareUpload({{QStringLiteral("1"), QFileInfo(a.at(4)).fileName(), size,
                               QStringLiteral("application/octet-stream")}}));
    if (!admitted || !admitted->ok())
        return 1;
    HttpSession::Config config;
    config.tls = client.tlsDelegate();
    config.sendBufferSize = a.at(6).toLong();
    HttpSession session(config);
    HttpRequest request;
    request.method = "POST";
    request.url = client.urlFor(QStringLiteral("/api/v2/upload"));
    request.headers = {
        {"X-Session-Id", admitted->value().sessionId.toUtf8()},
        {"X-File-Id", "1"},
        {"X-Token",
         admitted->value().files.value(QStringLiteral("1")).token.value_or(QString()).toUtf8()},
        {"Content-Type", "application/octet-stream"},
        {"X-Destination-Dir", a.at(5).toUtf8()}};
    request.body = HttpRequestBody::fromFile(a.at(4), 0, size);
    request.target = HttpResponseTarget::memory(1 << 20);
    // Started after admission, so the figure leaves out the time prepareUpload() took.
    QElapsedTimer timer;
    timer.start();
    const auto result = TestSupport::runTask(session.send(std::move(request)), 600000);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // status is 0 when there is no response to read it from. MB means a million bytes: 50000000
    // bytes in 0.5 s print as 100.0.
    std::printf("sendbuf=%ld ok=%d status=%d MB/s=%.1f\n", config.sendBufferSize,
                result && result->ok(), result && result->ok() ? result->response().status : 0,
                double(size) / 1e6 / seconds);
    return 0;
}

int download(const QStringList &a)
{
    if (a.size() != 8)
        return 2;
    const std::optional<Ssl::TlsIdentity> identity = Bench::readPem(a.at(2), a.at(3));
    if (!identity)
        return 1;
    TransferClient::Options options;
    options.identity = [identity] { return identity; };
    options.networkLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.securityLog = options.networkLog;
    TransferClient client(a.at(0), a.at(1), options);
    HttpSession::Config config;
    config.tls = client.tlsDelegate();
    config.receiveBufferSize = a.at(6).toLong();
    HttpSession session(config);
    const qint64 chunk = a.at(7).toLongLong();
    QElapsedTimer timer;
    timer.start();
    qint64 offset = 0;
    bool ok = true;
    for (;;) {
        HttpRequest request;
        request.method = "GET";
        request.url = client.urlFor(QStringLiteral("/api/v2/download") + a.at(4));
        // Both ends of a Range are inclusive, hence the - 1: chunks of 1000 ask for bytes=0-999,
        // then 1000-1999.
        if (chunk > 0)
            request.headers = {{"Range", "bytes=" + QByteArray::number(offset) + '-' +
                                             QByteArray::number(offset + chunk - 1)}};
        request.target = HttpResponseTarget::file(a.at(5), offset);
        const auto result = TestSupport::runTask(session.send(std::move(request)), 600000);
        ok = result && result->ok();
        if (!ok || chunk == 0)
            break;
        // Measured by how far the local file now reaches past offset, not taken from the response.
        const qint64 got = QFileInfo(a.at(5)).size() - offset;
        offset += got;
        // A short chunk is the end of the file: 2500 bytes in chunks of 1000 take three requests,
        // the last with got = 500. A status other than 206 means the server did not answer with a
        // part, so there is no next one to ask for.
        if (got < chunk || result->response().status != 206)
            break;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("recvbuf=%ld chunk=%lld ok=%d MB/s=%.1f\n", config.receiveBufferSize,
                static_cast<long long>(chunk), ok,
                double(QFileInfo(a.at(5)).size()) / 1e6 / seconds);
    return 0;
}

} // namespace BenchProbe
