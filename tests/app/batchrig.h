#pragma once

// What the tests of the window's batch handling share: an application state
// on files of the test's own (discovery not started), a fake phone on
// 127.0.0.1 that trusts this computer, a connection to it, the window's
// transfer engine and shared state, and a sleeper that the test wakes by hand.

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "platform/async/oneshot.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "ui/seams.h"
#include "window/windowstate.h"

#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcomputer.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Every sleep waits until the test wakes it.
class ManualSleeper final : public Sleeper
{
public:
    ManualSleeper() = default;
    // Lets every sleeper go before it goes, so no waiting coroutine is left
    // behind (its owner, gone by then, makes it end at once).
    ~ManualSleeper() override
    {
        wakeAll();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    ManualSleeper(const ManualSleeper &) = delete;
    ManualSleeper &operator=(const ManualSleeper &) = delete;

    using Sleeper::sleep;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token) override
    {
        auto wake = std::make_shared<OneShot<bool>>();
        m_sleeping.push_back({duration, wake});
        const std::shared_ptr<int> unfinished = m_unfinished;
        ++*unfinished;
        co_await wake->wait(std::move(token));
        --*unfinished;
    }

    // How many sleeps wait now for the test to wake them.
    int sleeping() const { return int(m_sleeping.size()); }
    // How many sleeps have not returned yet (those ended by their token
    // included once they have).
    int unfinished() const { return *m_unfinished; }
    std::vector<std::chrono::milliseconds> durations() const
    {
        std::vector<std::chrono::milliseconds> all;
        for (const Sleep &sleep : m_sleeping)
            all.push_back(sleep.duration);
        return all;
    }
    // Wakes every sleep that waits now (they resume from the event loop).
    void wakeAll()
    {
        std::vector<Sleep> waking;
        waking.swap(m_sleeping);
        for (Sleep &sleep : waking)
            sleep.wake->set(true);
    }

private:
    struct Sleep
    {
        std::chrono::milliseconds duration;
        std::shared_ptr<OneShot<bool>> wake;
    };
    std::vector<Sleep> m_sleeping;
    // Shared with the sleeps, which may end after the sleeper.
    std::shared_ptr<int> m_unfinished = std::make_shared<int>(0);
};

class BatchRig
{
public:
    explicit BatchRig(std::chrono::milliseconds heartbeat = 1h)
    {
        certificates = TestComputer::certificates(folder);
        trustStore = TestComputer::trustStore(folder);
        appState =
            std::make_unique<AppState>(TestComputer::appStateOptions(*certificates, *trustStore));

        api = std::make_unique<FakePhoneApi>(phone, storage.path());
        api->trust(certificates->ownFingerprint());
        started = phone.start();

        ConnectionState::Options options = TestComputer::connectionOptions(folder, heartbeat);
        options.client.timeouts.heartbeatLimit = 2s;
        connection = std::make_unique<ConnectionState>(options);
        connection->setAppState(appState.get());

        DirectTransferService::Options serviceOptions;
        serviceOptions.transferLog = quiet();
        serviceOptions.fileOpsLog = quiet();
        serviceOptions.uploadRecordsFolder = folder.filePath(QStringLiteral("uploads"));
        service = std::make_unique<DirectTransferService>(serviceOptions);
    }

    ~BatchRig()
    {
        service.reset();
        connection.reset();
        api->pairing().shutdown();
        phone.stop();
    }

    static LogFunction quiet()
    {
        return [](LogLevel, const QString &, const std::optional<LogContext> &) {};
    }

    // Trusts the phone and connects to it.
    bool connect()
    {
        if (!started)
            return false;
        TrustStore::TrustedDevice trusted;
        trusted.deviceId = QStringLiteral("phone-1");
        trusted.alias = QStringLiteral("Test Phone");
        trusted.fingerprint = phone.fingerprint();
        trusted.platform = QStringLiteral("android");
        trusted.pairedAt = QDateTime::currentDateTimeUtc();
        trusted.lastSeen = trusted.pairedAt;
        trustStore->add(trusted);

        MulticastService::DiscoveredDevice device;
        device.alias = QStringLiteral("Test Phone");
        device.deviceModel = QStringLiteral("Pixel 8");
        device.platform = QStringLiteral("android");
        device.fingerprint = phone.fingerprint();
        device.address = QStringLiteral("127.0.0.1");
        device.port = phone.port();
        connection->connect(device);
        return QTest::qWaitFor([this] { return connection->isConnected(); }, 10000);
    }

    // Puts a file on the phone and returns its listing entry.
    TransferClient::FileEntry phoneFile(const QString &relative, const QByteArray &content)
    {
        storage.write(relative, content);
        TransferClient::FileEntry entry;
        entry.name = relative.section(u'/', -1);
        entry.path = api->phonePath(relative);
        entry.size = content.size();
        return entry;
    }

    // Downloads `files` into the destination folder over the connection.
    void download(const QList<TransferClient::FileEntry> &files)
    {
        service->startDownload(files, api->phoneRoot(), destination.path(),
                               connection->transferClient());
    }

    // Runs the event loop until the engine is idle.
    bool waitUntilIdle(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { return !service->isTransferring(); }, timeoutMs);
    }

    TempFolder folder;
    TempFolder storage;
    TempFolder destination;
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    std::unique_ptr<AppState> appState;
    FakePhone phone;
    std::unique_ptr<FakePhoneApi> api;
    bool started = false;
    std::unique_ptr<ConnectionState> connection;
    std::unique_ptr<DirectTransferService> service;
    WindowState window;
};
