/*
 * Wires a fake phone, a client, the transfer service and the window's commands together, and takes
 * them apart again in a fixed order. The commands work on the service and fetch the client through
 * a callback; the client talks to the phone, whose API records the requests that listedFolders()
 * reads back. If the phone does not start, the constructor stops early and client, service and
 * commands stay null, so check isValid() before using them.
 */
#include "phonewindow.h"

#include "testcertificates.h"

#include <QDir>
#include <QTest>
#include <QUrlQuery>

PhoneWindow::PhoneWindow()
{
    m_api = std::make_unique<FakePhoneApi>(m_phone, m_storage.path());
    if (!m_phone.start())
        return;
    const Ssl::TlsIdentity identity = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    m_api->trust(identity.fingerprint);

    // Holds the log by shared pointer, not through `this`, so a late message still has a list to
    // go to. The mutex guards against calls from other threads.
    const LogFunction record = [log = m_log](LogLevel, const QString &message,
                                             const std::optional<LogContext> &) {
        std::lock_guard lock(log->mutex);
        log->messages.append(message);
    };
    // The client's own messages are dropped; logMessages() holds only what the service and the
    // commands report.
    const LogFunction quiet = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    TransferClient::Options clientOptions;
    clientOptions.identity = [identity] { return identity; };
    clientOptions.networkLog = quiet;
    clientOptions.securityLog = quiet;
    m_client = std::make_shared<TransferClient>(m_phone.baseUrl(), std::nullopt, clientOptions);

    DirectTransferService::Options serviceOptions;
    serviceOptions.transferLog = record;
    serviceOptions.fileOpsLog = record;
    serviceOptions.uploadRecordsFolder = m_local.filePath(QStringLiteral("records"));
    m_service = std::make_unique<DirectTransferService>(serviceOptions);

    m_state.setDestination(m_local.filePath(QStringLiteral("dest")));
    WindowTransferCommands::Options options;
    // Reads the member at each call, so a client replaced through client() is used from then on.
    options.client = [this] { return m_client; };
    options.log = record;
    options.folderPushStarted = [this](const QString &localFolder, const QString &phoneFolder) {
        m_folderStarts.append(QStringLiteral("push %1 -> %2").arg(localFolder, phoneFolder));
    };
    m_commandOptions = options;
    m_commands = std::make_unique<WindowTransferCommands>(&m_state, m_service.get(), options);
    // Set last, so it is true only if the phone started and the destination folder could be made.
    m_valid = QDir(m_local.path()).mkdir(QStringLiteral("dest"));
}

void PhoneWindow::limitBatchFiles(qsizetype files)
{
    m_commandOptions.maxBatchFiles = files;
    m_commands =
        std::make_unique<WindowTransferCommands>(&m_state, m_service.get(), m_commandOptions);
}

PhoneWindow::~PhoneWindow()
{
    // Work still out at the end of a test (a cancelled batch, its end beacon)
    // holds the client until the event loop hands it its answer. The phone
    // stops, so every request ends now, and those answers are let in: no task
    // then outlives the test, or the application object.
    const std::weak_ptr<TransferClient> client = m_client;
    // The commands hold a plain pointer to the service, so they go first.
    m_commands.reset();
    m_service.reset();
    m_client.reset();
    m_phone.stop();
    // Expires when the last holder lets go, a test's own copy included. Without a client it is
    // expired at once.
    if (!QTest::qWaitFor([&client] { return client.expired(); }, 10000))
        qWarning("PhoneWindow: work on the client outlived its phone");
}

TransferClient::FileEntry PhoneWindow::entry(const QString &relative, bool isDirectory) const
{
    TransferClient::FileEntry entry;
    entry.name = relative.section(u'/', -1);
    entry.path = m_api->phonePath(relative);
    entry.isDirectory = isDirectory;
    // Only files get a size, read from the stored content; folders keep the default.
    if (!isDirectory)
        entry.size = m_storage.read(relative).size();
    return entry;
}

QStringList PhoneWindow::itemPaths() const
{
    QStringList paths;
    for (const TransferItem &item : m_service->batch().items())
        paths.append(item.relativePath);
    return paths;
}

QStringList PhoneWindow::listedFolders() const
{
    QStringList folders;
    const QString root = m_api->phoneRoot();
    for (const FakePhoneRequest &request : m_api->requests(QStringLiteral("/api/v2/files"))) {
        QString folder = request.queryValue(QStringLiteral("path"));
        // Cuts the root and the slash after it, so a folder "Trip" in the root reads "Trip" and
        // the root itself becomes an empty string.
        if (folder.startsWith(root))
            folder = folder.mid(root.size() + 1);
        folders.append(folder);
    }
    return folders;
}

QStringList PhoneWindow::logMessages() const
{
    std::lock_guard lock(m_log->mutex);
    return m_log->messages;
}

bool PhoneWindow::waitUntilDone(int timeoutMs)
{
    // Processes events while waiting and gives false on timeout.
    return QTest::qWaitFor(
        [this] {
            return !m_service->isTransferring() && !m_service->isPreparing() &&
                   m_service->batch().allItemsFinished();
        },
        timeoutMs);
}
