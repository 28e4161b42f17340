/*
 * Builds what a phone pane needs around it, from certificates and trust up to a live connection to
 * a fake phone on this machine, and takes it down in a fixed order. The constructor prepares both
 * ends without connecting them. `connect` then completes the trust and waits for the link,
 * `makeModel` puts the pane's model on top, and `settle` waits for its listing before `names` is
 * read.
 */
#include "phonepanerig.h"

#include "testcomputer.h"

#include <QTest>

namespace {

// The time is in UTC, so the dates in the trust store do not shift with the machine's time zone.
QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
}

} // namespace

// The device info is read, changed and put back, so only the alias differs from the fake's
// defaults. A failed start is kept in `started`, where `connect` looks, because a constructor has
// no result to return.
RigPhone::RigPhone(const QString &root, const QString &alias)
    : alias(alias)
{
    api = std::make_unique<FakePhoneApi>(phone, storage.path(), root);
    FakePhoneDeviceInfo info = api->deviceInfo();
    info.alias = alias;
    api->setDeviceInfo(info);
    started = phone.start();
}

// Pairing ends while the server is still running. The members go after this body, `api` before the
// `phone` it was built on.
RigPhone::~RigPhone()
{
    api->pairing().shutdown();
    phone.stop();
}

// Describes the phone as discovery would have, so no multicast is needed. The port is read at the
// time of the call, after the constructor has started the server.
MulticastService::DiscoveredDevice RigPhone::device() const
{
    MulticastService::DiscoveredDevice device;
    device.alias = alias;
    device.deviceModel = QStringLiteral("Pixel 8");
    device.platform = QStringLiteral("android");
    device.fingerprint = phone.fingerprint();
    device.address = QStringLiteral("127.0.0.1");
    device.port = phone.port();
    return device;
}

PhonePaneRig::PhonePaneRig(const QString &root, std::chrono::milliseconds heartbeat)
    : phone(root)
{
    certificates = TestComputer::certificates(folder);
    trustStore = TestComputer::trustStore(folder);
    appState =
        std::make_unique<AppState>(TestComputer::appStateOptions(*certificates, *trustStore));
    phone.api->trust(certificates->ownFingerprint());

    ConnectionState::Options options = TestComputer::connectionOptions(folder, heartbeat);
    options.now = [] { return fixedNow(); };
    options.client.timeouts.heartbeatLimit = std::chrono::seconds(1);
    connection = std::make_unique<ConnectionState>(options);
    connection->setAppState(appState.get());

    DirectTransferService::Options transferOptions;
    // Keeps the message and drops level and context. The lambda holds `this`, so the rig must stay
    // at its address while the engine lives.
    transferOptions.transferLog = [this](LogLevel, const QString &message,
                                         const std::optional<LogContext> &) {
        engineLog.append(message);
    };
    transferOptions.fileOpsLog = transferOptions.transferLog;
    transferOptions.uploadRecordsFolder = folder.filePath(QStringLiteral("uploads"));
    transfers = std::make_unique<DirectTransferService>(transferOptions);
    link = std::make_unique<PhoneLink>(connection.get());
}

// Users go before what they use: the model holds the link and the engine, and the link holds the
// connection. Doing this in the body also matters because `log` and `engineLog` are declared last
// and so are destroyed first, while the engine and the model can still write to them until they
// are gone.
PhonePaneRig::~PhonePaneRig()
{
    model.reset();
    link.reset();
    transfers.reset();
    connection.reset();
}

bool PhonePaneRig::connect(RigPhone *other)
{
    RigPhone &target = other ? *other : phone;
    if (!target.started)
        return false;
    target.api->trust(certificates->ownFingerprint());
    TrustStore::TrustedDevice trusted;
    // The id takes the first five characters of the fingerprint: "a1b2c3d4" would give "id-a1b2c".
    trusted.deviceId = QStringLiteral("id-") + target.phone.fingerprint().left(5);
    trusted.alias = target.alias;
    trusted.fingerprint = target.phone.fingerprint();
    trusted.platform = QStringLiteral("android");
    trusted.pairedAt = fixedNow();
    trusted.lastSeen = fixedNow();
    trustStore->add(trusted);
    connection->connect(target.device());
    // Being connected is not enough when moving from one phone to another, as the old connection
    // may still count. The identity check holds the wait until the link belongs to `target`; after
    // ten seconds the result is false.
    return QTest::qWaitFor(
        [this, &target] {
            return connection->isConnected() && link->client() &&
                   link->identity() == target.phone.fingerprint();
        },
        10000);
}

// The new model is built before the assignment destroys the previous one, so both exist for a
// moment. The reference is good until the next `makeModel` or `dropModel`.
PhonePaneModel &PhonePaneRig::makeModel()
{
    PhonePaneModel::Options options;
    options.thumbnails = &thumbnails;
    options.uiLog = log.function();
    options.networkLog = log.function();
    options.fileOpsLog = log.function();
    model = std::make_unique<PhonePaneModel>(&window, link.get(), transfers.get(), options);
    return *model;
}

void PhonePaneRig::dropModel()
{
    model.reset();
}

bool PhonePaneRig::settle()
{
    // Without a model this waits the full ten seconds and returns false.
    return QTest::qWaitFor([this] { return model && !model->isLoading(); }, 10000);
}

QStringList PhonePaneRig::names() const
{
    QStringList names;
    if (!model)
        return names;
    // Folders get a trailing slash, as in "DCIM/", and the model's own order is kept.
    for (const PhoneApi::FileEntry &entry : model->files())
        names.append(entry.name + (entry.isDirectory ? QStringLiteral("/") : QString()));
    return names;
}

QList<RecordedLog::Line> PhonePaneRig::logsStartingWith(const QString &prefix) const
{
    QList<RecordedLog::Line> found;
    for (const RecordedLog::Line &line : log.lines) {
        if (line.message.startsWith(prefix))
            found.append(line);
    }
    return found;
}
