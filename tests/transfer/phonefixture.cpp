/*
 * Sets up a fake phone that serves a storage folder, a client whose certificate it trusts and a
 * DirectTransferService that uses neither until a test asks. Log lines from the service are
 * collected behind a mutex, and the helpers turn logs, items and beacons into string lists that
 * tests can compare directly. If the phone does not start, client and service stay null, so
 * isValid() has to be checked before either is used.
 */
#include "phonefixture.h"

#include "testcertificates.h"
#include "transfer/batch/transferfailure.h"
#include "transfer/download/partialdownload.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

#include <sys/xattr.h>

// m_valid is set last and only when the destination folder could be made, so an early return
// leaves it false.
PhoneFixture::PhoneFixture()
{
    m_phone = std::make_unique<FakePhone>();
    m_api = std::make_unique<FakePhoneApi>(*m_phone, m_storage.path());
    QString error;
    if (!m_phone->start(&error)) {
        qWarning("fake phone did not start: %s", qPrintable(error));
        return;
    }
    // The phone trusts the fingerprint of the same identity that the client presents; a second
    // makeIdentity() call here would not do.
    const Ssl::TlsIdentity identity = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    m_api->trust(identity.fingerprint);
    TransferClient::Options options;
    options.identity = [identity] { return identity; };
    const LogFunction quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    options.networkLog = quiet;
    options.securityLog = quiet;
    m_client = std::make_shared<TransferClient>(m_phone->baseUrl(), std::nullopt, options);
    makeService({});
    m_valid = QDir(m_local.path()).mkdir(QStringLiteral("dest"));
}

PhoneFixture::~PhoneFixture()
{
    // Users go before what they use: the service before the client, and the API before the phone
    // it was built on.
    m_service.reset();
    m_client.reset();
    m_api.reset();
    m_phone.reset();
}

// Both log functions are replaced whatever the caller set; the other options are kept. The log is
// shared, so lines from the previous service remain.
void PhoneFixture::makeService(DirectTransferService::Options options)
{
    options.transferLog = recorder(QStringLiteral("transfer"));
    options.fileOpsLog = recorder(QStringLiteral("fileOps"));
    m_service = std::make_unique<DirectTransferService>(options);
}

LogFunction PhoneFixture::recorder(const QString &category)
{
    // Holds a share of the log rather than the fixture, so the function stays usable for as long
    // as someone keeps it.
    return [log = m_log, category](LogLevel level, const QString &message,
                                   const std::optional<LogContext> &context) {
        QString line = logLevelText(level) + u' ' + category + u' ' + message;
        if (context) {
            for (auto it = context->cbegin(); it != context->cend(); ++it)
                line += u' ' + it.key() + u'=' + it.value().toString();
        }
        // Both lists grow under one lock, so the same index in each means the same call.
        std::lock_guard lock(log->mutex);
        log->lines.append(line);
        log->messages.append(message);
    };
}

QString PhoneFixture::destination() const
{
    return m_local.filePath(QStringLiteral("dest"));
}

QString PhoneFixture::destinationFile(const QString &relative) const
{
    return destination() + u'/' + relative;
}

void PhoneFixture::writeOwnPartial(const QString &relative, const QByteArray &content,
                                   const TransferClient::FileEntry &entry, MarkForm form)
{
    const QString phone = TransferFailure::phoneIdentity(*m_client);
    // The earlier form, spelled out: the tag, the phone, the size and the path.
    const QByteArray earlier = "pelicandrop-partial 1\n" + phone.toUtf8() + '\n' +
                               QByteArray::number(entry.size) + '\n' + entry.path.toUtf8();
    // Both forms carry the same phone, path and size; only the encoding differs.
    writeMarkedPartial(relative, content,
                       form == MarkForm::earlier
                           ? earlier
                           : PartialDownload::Mark{phone, entry.path, entry.size}.encoded());
}

void PhoneFixture::writeMarkedPartial(const QString &relative, const QByteArray &content,
                                      const QByteArray &mark)
{
    const QByteArray path = QFile::encodeName(m_local.write(relative, content));
    // Needs a scratch folder whose file system keeps extended attributes. The length is passed
    // along, so a mark may hold any bytes.
    QVERIFY(::setxattr(path.constData(), PartialDownload::attributeName, mark.constData(),
                       size_t(mark.size()), 0) == 0);
}

TransferClient::FileEntry PhoneFixture::phoneFile(const QString &relative,
                                                  const QByteArray &content)
{
    m_storage.write(relative, content);
    TransferClient::FileEntry entry;
    // The part after the last slash: Trip/a.jpg gives a.jpg, and a name without a slash is kept
    // whole.
    entry.name = relative.section(u'/', -1);
    entry.path = m_api->phonePath(relative);
    entry.size = content.size();
    return entry;
}

QStringList PhoneFixture::logLines() const
{
    // The copy is made under the lock, as the recorder may be called from another thread.
    std::lock_guard lock(m_log->mutex);
    return m_log->lines;
}

QStringList PhoneFixture::logMessages() const
{
    std::lock_guard lock(m_log->mutex);
    return m_log->messages;
}

QStringList PhoneFixture::itemStates() const
{
    QStringList states;
    for (const TransferItem &item : m_service->batch().items()) {
        QString state = item.fileName + u':' + TransferItem::statusText(item.status);
        if (item.error)
            state += u':' + *item.error;
        states.append(state);
    }
    return states;
}

QStringList PhoneFixture::beacons() const
{
    QStringList lines;
    // Compact JSON keeps each beacon on one line.
    for (const FakePhoneBeacon &beacon : m_api->beacons())
        lines.append(beacon.kind + u' ' +
                     QString::fromUtf8(QJsonDocument(beacon.body).toJson(QJsonDocument::Compact)));
    return lines;
}

bool PhoneFixture::waitUntilIdle(int timeoutMs)
{
    // Both are asked because a service that is still preparing is not yet transferring. An idle
    // service returns true at once, so start the work first.
    return QTest::qWaitFor(
        [this] { return !m_service->isTransferring() && !m_service->isPreparing(); }, timeoutMs);
}
