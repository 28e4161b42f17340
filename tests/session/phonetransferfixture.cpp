/*
 * Sets up a fake phone with its API and a computer identity it trusts, and hands out transfer
 * clients that talk to it. start() must come before client(), which reads the address and
 * fingerprint from the running phone. Clients write their network log into a list shared under a
 * mutex, which tests read through logLines(). The remaining helpers turn files and results into
 * short values to compare.
 */
#include "phonetransferfixture.h"

#include "testcertificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

bool PhoneTransferFixture::start(QString *error)
{
    phone = std::make_unique<FakePhone>();
    api = std::make_unique<FakePhoneApi>(*phone, storage.path());
    computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    // Trust is set before the phone starts, so the first connection already finds the computer
    // known.
    api->trust(computer.fingerprint);
    return phone->start(error);
}

void PhoneTransferFixture::stop()
{
    // The API was built on *phone, so it goes first.
    api.reset();
    phone.reset();
}

std::unique_ptr<TransferClient> PhoneTransferFixture::client(qint64 downloadChunkSize)
{
    TransferClient::Options options;
    // The identity is copied into the callback, but the log callback below holds this: the fixture
    // must outlive its clients.
    options.identity = [identity = computer] { return identity; };
    options.networkLog = [this](LogLevel, const QString &message,
                                const std::optional<LogContext> &context) {
        QString line = message;
        if (context) {
            // Context is appended as key=value pairs: "done" with status 200 becomes "done
            // status=200".
            for (auto it = context->cbegin(); it != context->cend(); ++it)
                line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
        }
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    };
    options.securityLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.downloadChunkSize = downloadChunkSize;
    return std::make_unique<TransferClient>(phone->baseUrl(), phone->fingerprint(),
                                            std::move(options));
}

QStringList PhoneTransferFixture::logLines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QByteArray PhoneTransferFixture::sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray PhoneTransferFixture::fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "missing";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

qint64 PhoneTransferFixture::fileSize(const QString &path)
{
    const QFileInfo info(path);
    // -1 keeps a missing file apart from an empty one, which gives 0.
    return info.exists() ? info.size() : -1;
}

QString outcomeText(const TransferClient::Result<void> &result)
{
    if (result.ok())
        return QStringLiteral("ok");
    const ClientError &error = result.error();
    // The kind decides which detail may be dereferenced: transferError() or urlError(), each only
    // in its own case.
    switch (error.kind()) {
    case ClientError::Kind::refused:
        return QStringLiteral("refused");
    case ClientError::Kind::transfer:
        return QStringLiteral("http ") + QString::number(error.transferError()->statusCode());
    case ClientError::Kind::transport:
        return QStringLiteral("url ") + QString::number(error.urlError()->codeValue()) +
               QLatin1Char(' ') + UrlError::reasonText(error.urlError()->reason());
    case ClientError::Kind::decoding:
        return QStringLiteral("decoding");
    }
    return {};
}
