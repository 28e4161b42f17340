#pragma once

#include "session/client/transferclient.h"

#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <mutex>

// A fake phone serving a storage folder over TLS to a computer it trusts,
// and a local folder for the computer's side of a transfer.
class PhoneTransferFixture
{
public:
    // False (with the reason in `error`) when the phone cannot start.
    bool start(QString *error);
    void stop();

    TempFolder storage; // the phone's shared storage
    TempFolder local;   // the computer's files
    std::unique_ptr<FakePhone> phone;
    std::unique_ptr<FakePhoneApi> api;
    Ssl::TlsIdentity computer;

    // A client pinned to the phone that logs into messages().
    std::unique_ptr<TransferClient> client(qint64 downloadChunkSize = 4 * 1024 * 1024);

    // The client's log lines so far: message and context as "key=value" pairs.
    QStringList logLines() const;

    static QByteArray sha256(const QByteArray &bytes);
    static QByteArray fileSha256(const QString &path);
    static qint64 fileSize(const QString &path);

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Describes a failed result for comparison in tables: "refused", "http <status>",
// "url <code> <reason>" or "ok".
QString outcomeText(const TransferClient::Result<void> &result);
