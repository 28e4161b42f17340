/*
 * Runs a fake phone and a transfer service in one process, joined by a client, and gives tests
 * helpers to start a transfer, wait for it and look at the files left behind. The phone has to be
 * running first, because the client is built from its base URL and fingerprint. The start helpers
 * only begin a transfer, so results are read after waitUntilIdle() has returned true.
 */
#include "faultrig.h"

#include "testcertificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

FaultRig::FaultRig()
    : FaultRig(Settings{})
{
}

FaultRig::FaultRig(Settings settings)
    : m_settings(settings)
{
    m_computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    m_phone = std::make_unique<FakePhone>();
    m_api = std::make_unique<FakePhoneApi>(*m_phone, m_storage.path());
    QString error;
    // When the phone does not start, the client and the service stay null and isValid() stays
    // false, so a test has to check isValid() before it uses either.
    if (!m_phone->start(&error)) {
        qWarning("fake phone did not start: %s", qPrintable(error));
        return;
    }
    // The phone trusts either every client or just the certificate that the client presents
    // through options.identity below.
    if (settings.trustEveryone)
        m_api->setTrustEveryone(true);
    else
        m_api->trust(m_computer.fingerprint);

    TransferClient::Options options;
    // The callback holds its own copy of the identity, so it does not depend on the rig's
    // lifetime.
    options.identity = [identity = m_computer] { return identity; };
    // Log lines are dropped unless PD_FAULT_LOG is set; an empty value counts as set. Context
    // fields are appended as " key=value".
    const LogFunction quiet =
        qEnvironmentVariableIsSet("PD_FAULT_LOG")
            ? LogFunction(
                  [](LogLevel, const QString &message, const std::optional<LogContext> &context) {
                      QString line = message;
                      if (context) {
                          for (auto it = context->cbegin(); it != context->cend(); ++it)
                              line += u' ' + it.key() + u'=' + it.value().toString();
                      }
                      qInfo("%s", qPrintable(line));
                  })
            : LogFunction([](LogLevel, const QString &, const std::optional<LogContext> &) {});
    options.networkLog = quiet;
    options.securityLog = quiet;
    options.downloadChunkSize = settings.chunkSize;
    options.timeouts.requestIdle = settings.idle;
    options.timeouts.uploadIdle = settings.uploadIdle;
    options.timeouts.uploadReplyLimit = settings.uploadReplyLimit;
    m_client = std::make_shared<TransferClient>(
        m_phone->baseUrl(),
        settings.pinned ? std::optional<QString>(m_phone->fingerprint()) : std::nullopt, options);

    DirectTransferService::Options serviceOptions;
    serviceOptions.transferLog = quiet;
    serviceOptions.fileOpsLog = quiet;
    serviceOptions.uploadBackoffStep = std::chrono::milliseconds(10);
    m_service = std::make_unique<DirectTransferService>(serviceOptions);
    // This is the one place where the rig becomes valid: the phone runs and both target folders
    // were created.
    m_valid = QDir(m_local.path()).mkdir(QStringLiteral("dest")) &&
              QDir(m_storage.path()).mkpath(QStringLiteral("Download"));
}

FaultRig::~FaultRig()
{
    // The users go before what they use: the service, then the rig's share of the client, then the
    // phone stops. The api was built on a reference to the phone, so it is destroyed before it. A
    // test that still holds client() keeps that object alive past this point.
    m_service.reset();
    m_client.reset();
    if (m_phone)
        m_phone->stop();
    m_api.reset();
    m_phone.reset();
}

QString FaultRig::destination() const
{
    return m_local.filePath(QStringLiteral("dest"));
}

QString FaultRig::destinationFile(const QString &name) const
{
    return destination() + u'/' + name;
}

QString FaultRig::phoneUploadFolder() const
{
    return m_api->phonePath(QStringLiteral("Download"));
}

QString FaultRig::phoneUploadFile(const QString &name) const
{
    return m_storage.filePath(QStringLiteral("Download/") + name);
}

TransferClient::FileEntry FaultRig::phoneFile(const QString &relative, const QByteArray &content)
{
    m_storage.write(relative, content);
    TransferClient::FileEntry entry;
    // The last path section is the name, so "Trip/a.txt" gives "a.txt".
    entry.name = relative.section(u'/', -1);
    entry.path = m_api->phonePath(relative);
    entry.size = content.size();
    return entry;
}

void FaultRig::startDownload(const TransferClient::FileEntry &entry)
{
    m_service->startDownload({entry}, entry.path.section(u'/', 0, -2), destination(), m_client);
}

void FaultRig::startUpload(const QString &localPath)
{
    m_service->startUpload({QFile::encodeName(localPath)}, phoneUploadFolder(), m_client);
}

bool FaultRig::waitUntilIdle(int timeoutMs)
{
    // Both flags are checked, since an upload can still be preparing before it counts as
    // transferring.
    return QTest::qWaitFor(
        [this] { return !m_service->isTransferring() && !m_service->isPreparing(); }, timeoutMs);
}

QString FaultRig::firstItemState() const
{
    if (m_service->batch().items().isEmpty())
        return QStringLiteral("no items");
    const TransferItem &item = m_service->batch().items().constFirst();
    QString state = TransferItem::statusText(item.status);
    if (item.error)
        state += QStringLiteral(": ") + *item.error;
    return state;
}

QStringList FaultRig::listing(const QString &root, const QString &skip)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The added slash keeps siblings visible: skipping "/r/dest" hides "/r/dest/a" but not
        // "/r/dest2".
        if (!skip.isEmpty() && (path == skip || path.startsWith(skip + u'/')))
            continue;
        const QFileInfo info = it.fileInfo();
        // The leading slash stays: below root "/r", a 4-byte "/r/a.txt" becomes "/a.txt 4" and a
        // folder "/r/sub" becomes "/sub dir".
        entries.append(path.mid(root.size()) + u' ' +
                       (info.isDir() ? QStringLiteral("dir") : QString::number(info.size())));
    }
    // QDirIterator promises no order, so sorting makes two listings comparable.
    entries.sort();
    return entries;
}

QByteArray FaultRig::fileSha256(const QString &path)
{
    // An unreadable file gives an empty result, unlike an empty file, which still has a 64-digit
    // hash.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

qint64 FaultRig::fileSize(const QString &path)
{
    const QFileInfo info(path);
    // A missing file gives -1, which keeps it apart from an empty one with size 0.
    return info.exists() ? info.size() : -1;
}
