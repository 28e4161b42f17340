#pragma once

#include "transfer/directtransferservice.h"

#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>

// One phone on 127.0.0.1 with a storage folder, a client that it trusts, a
// local destination folder and a service that logs into a list. The
// destination lies one level below a scratch folder, so a test can see
// anything written beside it.
class PhoneFixture
{
public:
    PhoneFixture();
    ~PhoneFixture();

    bool isValid() const { return m_valid; }

    FakePhoneApi &api() { return *m_api; }
    const std::shared_ptr<TransferClient> &client() const { return m_client; }
    DirectTransferService &service() { return *m_service; }
    // Replaces the service (for tests that need Options of their own).
    void makeService(DirectTransferService::Options options);

    // The scratch folder and the destination inside it ("dest").
    TempFolder &local() { return m_local; }
    QString destination() const;
    QString destinationFile(const QString &relative) const;
    TempFolder &storage() { return m_storage; }

    // Puts a file on the phone and returns its listing entry.
    TransferClient::FileEntry phoneFile(const QString &relative, const QByteArray &content);
    // How a partial file of ours is marked: as the engine marks it now, or
    // in the longer form of earlier builds, which may still be on disk.
    enum class MarkForm { current, earlier };
    // Writes a local partial file (below the scratch folder) marked as the
    // engine marks the start of `entry` from this phone.
    void writeOwnPartial(const QString &relative, const QByteArray &content,
                         const TransferClient::FileEntry &entry,
                         MarkForm form = MarkForm::current);
    // Writes a local partial file whose mark attribute holds `mark`.
    void writeMarkedPartial(const QString &relative, const QByteArray &content,
                            const QByteArray &mark);
    QString phoneRoot() const { return m_api->phoneRoot(); }

    // "<level> <category> <message> key=value..." per line, in order.
    QStringList logLines() const;
    // The messages alone.
    QStringList logMessages() const;
    // Each item as "fileName:status" plus ":error" when it has one.
    QStringList itemStates() const;
    // The beacons the phone received: kind and the body's values.
    QStringList beacons() const;

    // Runs the event loop until the service is idle; false on time-out.
    bool waitUntilIdle(int timeoutMs = 20000);

private:
    LogFunction recorder(const QString &category);

    TempFolder m_storage;
    TempFolder m_local;
    std::unique_ptr<FakePhone> m_phone;
    std::unique_ptr<FakePhoneApi> m_api;
    std::shared_ptr<TransferClient> m_client;
    std::unique_ptr<DirectTransferService> m_service;
    bool m_valid = false;

    struct Log
    {
        std::mutex mutex;
        QStringList lines;
        QStringList messages;
    };
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};
