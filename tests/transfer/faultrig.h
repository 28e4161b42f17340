#pragma once

#include "transfer/directtransferservice.h"

#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <memory>

// A phone on 127.0.0.1 and a transfer service whose client asks for small
// Range chunks and gives up on a silent phone quickly, so that a fault
// costs milliseconds and a cut leaves a ".part" file of whole chunks behind.
// The local destination lies one level below a scratch folder, so a test can
// see anything written beside it.
class FaultRig
{
public:
    struct Settings
    {
        qint64 chunkSize = 16 * 1024;
        std::chrono::milliseconds idle{10000};
        // The upload's own limits: silence, and the reply once the body is sent.
        std::chrono::milliseconds uploadIdle = ClientSessions::Timeouts{}.uploadIdle;
        std::chrono::milliseconds uploadReplyLimit = ClientSessions::Timeouts{}.uploadReplyLimit;
        // Pinned to the phone's certificate; otherwise the client takes any.
        bool pinned = true;
        // The phone trusts every client (a child process brings its own).
        bool trustEveryone = false;
    };

    FaultRig();
    explicit FaultRig(Settings settings);
    ~FaultRig();

    bool isValid() const { return m_valid; }

    FakePhone &phone() { return *m_phone; }
    FakePhoneApi &api() { return *m_api; }
    const std::shared_ptr<TransferClient> &client() const { return m_client; }
    DirectTransferService &service() { return *m_service; }
    const Ssl::TlsIdentity &computer() const { return m_computer; }

    TempFolder &local() { return m_local; }
    TempFolder &storage() { return m_storage; }
    QString destination() const;
    QString destinationFile(const QString &name) const;
    // The phone folder uploads go to, and the local file behind a name in it.
    QString phoneUploadFolder() const;
    QString phoneUploadFile(const QString &name) const;

    // Puts a file on the phone and returns its listing entry.
    TransferClient::FileEntry phoneFile(const QString &relative, const QByteArray &content);

    void startDownload(const TransferClient::FileEntry &entry);
    void startUpload(const QString &localPath);
    // Runs the event loop until the service is idle; false on time-out.
    bool waitUntilIdle(int timeoutMs = 30000);
    // The first item's status and error, "completed" or "failed: <error>".
    QString firstItemState() const;

    // Every entry below `root` except those below `skip`, with its size, sorted.
    static QStringList listing(const QString &root, const QString &skip = {});
    static QByteArray fileSha256(const QString &path);
    static qint64 fileSize(const QString &path);

private:
    Settings m_settings;
    TempFolder m_storage;
    TempFolder m_local;
    Ssl::TlsIdentity m_computer;
    std::unique_ptr<FakePhone> m_phone;
    std::unique_ptr<FakePhoneApi> m_api;
    std::shared_ptr<TransferClient> m_client;
    std::unique_ptr<DirectTransferService> m_service;
    bool m_valid = false;
};
