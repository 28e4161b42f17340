#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "platform/files/localtransferfile.h"
#include "platform/http/httpsession.h"
#include "session/client/clientoptions.h"
#include "session/client/clientrequests.h"
#include "session/client/clientresult.h"
#include "session/client/clientsessions.h"
#include "session/client/transfererror.h"
#include "wire/phonerecords.h"
#include "wire/requestencoding.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class PinnedCertDelegate;
class TransferClientNotifications;

// The HTTPS client of one phone's REST API ("/api/v2/...").
//
// Strategy: its requests run on ClientSessions, whose sessions share the one
// TLS policy the client was made with; rebuildSessions() makes them anew so
// the next request starts with a fresh handshake. ClientRequests sends them
// and judges their failures: most operations go through its two routines
// (getData, postJSON), which retry a first 401 once. A 403 to them, to the
// heartbeat, to a download's Range request or to an upload becomes
// TransferError trustRevoked plus the trustRevoked signals, which name this
// client. A pinned client whose handshake met another certificate fails that
// request with the URL error of reason pinMismatch and sends the
// pinMismatchDetected signals, named alike. The batch beacons
// (BatchBeacons) go through postJSON too.
//
// Every operation is a main-thread coroutine returning its error as a value,
// and takes a CancellationToken; a cancel ends the request in flight with
// the URL error -999. Several operations may run at once. Each reply carries
// the fingerprint of the certificate its connection presented, so a caller
// can judge the phone by the handshake of its own request.
//
// Lifetime: holders share the client (std::shared_ptr). Should it be
// destroyed while operations run, their requests end as cancelled and the
// coroutines return without touching it.
class TransferClient : public QObject
{
    Q_OBJECT

public:
    using DeviceInfo = PhoneApi::DeviceInfo;
    using FileEntry = PhoneApi::FileEntry;
    using FileListResponse = PhoneApi::FileListResponse;
    using MkdirResponse = PhoneApi::MkdirResponse;
    using FileExistsInfo = PhoneApi::FileExistsInfo;
    using CheckFilesResponse = PhoneApi::CheckFilesResponse;
    using FileUploadStatus = PhoneApi::FileUploadStatus;
    using PrepareUploadResponse = PhoneApi::PrepareUploadResponse;
    using UploadFileDescription = RequestEncoding::UploadFileDescription;
    using TransferError = ::TransferError;
    using Error = ClientError;
    template <typename T> using Result = ClientResult<T>;

    using Timeouts = ClientSessions::Timeouts;
    using Options = ClientOptions;
    using Reply = ClientRequests::Reply;

    struct DeviceInfoReply
    {
        DeviceInfo info;
        QString serverFingerprint; // of this request's own handshake
    };

    // `baseURL`: "https://", the phone's address, ":" and the port, no "/"
    // at the end. With `expectedFingerprint` the client is pinned to it;
    // without, it accepts any phone and reports what it saw. Sends nothing.
    TransferClient(QString baseURL, std::optional<QString> expectedFingerprint,
                   QObject *parent = nullptr);
    TransferClient(QString baseURL, std::optional<QString> expectedFingerprint, Options options,
                   QObject *parent = nullptr);
    ~TransferClient() override;

    const QString &baseURL() const { return m_requests.baseURL(); }
    // The one TLS policy of all sessions of this client.
    const std::shared_ptr<PinnedCertDelegate> &tlsDelegate() const { return m_sessions.tls(); }
    bool isPinned() const;
    const Options &options() const { return m_options; }

    // The sessions as they are at this moment. A request takes its session
    // when it starts and keeps it, so a rebuild in the meantime only ends it.
    HttpSession &session() { return m_sessions.request(); }
    HttpSession &heartbeatSession() { return m_sessions.heartbeat(); }
    // Made on first use with the layer's default time-outs; never rebuilt.
    HttpSession &uploadSession() { return m_sessions.upload(); }

    // Closes the request and heartbeat sessions (their requests end with
    // -999) and makes them anew. Used after a 401, after a cancel of a batch
    // and before a retry of failed items.
    void rebuildSessions() { m_requests.rebuildSessions(); }

    // The URL of `pathAndQuery` below baseURL; invalid when it does not form
    // an https URL with a host.
    QUrl urlFor(const QString &pathAndQuery) const { return m_requests.urlFor(pathAndQuery); }
    // The text of baseURL + "/api/v2/files", with "?path=" and the encoded
    // folder when one is given.
    QString listingUrlText(const std::optional<QString> &folder) const;

    // GET routine: `path` is below baseURL, or the whole URL when `absolute`.
    // Status 200 only. `maxBytes` bounds the reply body.
    QCoro::Task<Result<Reply>> getData(QString path, bool absolute, bool allowRetry,
                                       CancellationToken token = {},
                                       qint64 maxBytes = PhoneApi::maxLargeReplyBytes)
    {
        return m_requests.get(std::move(path), absolute, allowRetry, std::move(token), maxBytes);
    }
    // JSON POST routine: `body` is the JSON text (see RequestEncoding) sent to
    // baseURL + `path`. Status 200 to 299.
    QCoro::Task<Result<Reply>> postJSON(QString path, QByteArray body, CancellationToken token = {})
    {
        return m_requests.postJSON(std::move(path), std::move(body), std::move(token));
    }

    // The operations of the phone's API.
    QCoro::Task<Result<DeviceInfoReply>> getInfo(CancellationToken token = {});
    // On the heartbeat session: no log line, no retry, no rebuild.
    QCoro::Task<Result<DeviceInfo>> heartbeat(CancellationToken token = {});
    // Without a folder the phone lists its default one.
    QCoro::Task<Result<FileListResponse>> listFiles(std::optional<QString> path,
                                                    CancellationToken token = {});
    // The image bytes as the phone sent them, or nothing when the phone has
    // none (any status outside 200 to 299). Only transport failures are errors.
    QCoro::Task<Result<std::optional<QByteArray>>> fetchThumbnail(QString path, int size,
                                                                  CancellationToken token = {});
    QCoro::Task<Result<MkdirResponse>> makeDirectory(QString path, CancellationToken token = {});
    QCoro::Task<Result<CheckFilesResponse>> checkFiles(QString basePath, QStringList relativePaths,
                                                       CancellationToken token = {});
    // No retry, no trust signal: any status outside 200 to 299 is httpError.
    QCoro::Task<Result<void>> deleteItem(QString path, CancellationToken token = {});
    // `newName` is a name alone; the reply body is not read.
    QCoro::Task<Result<void>> renameItem(QString oldPath, QString newName,
                                         CancellationToken token = {});
    QCoro::Task<Result<PrepareUploadResponse>> prepareUpload(QList<UploadFileDescription> files,
                                                             CancellationToken token = {});

    // Called with the local file's length after each chunk and once more at the end.
    using DownloadProgress = std::function<void(qint64 bytesInFile)>;
    // Called on the main thread with (bytes the phone holds, the resume offset
    // included; the file's size), rising only, while the upload runs.
    using UploadProgress = std::function<void(qint64 bytesSent, qint64 totalBytes)>;

    // Fetches a phone file into the local file `nativeLocalPath` (bytes, as
    // QFile::encodeName gives them), which must lie below `nativeDestination`
    // and is reached through no symbolic link; missing folders in between are
    // made. Keeps the first `resumeFrom` bytes already there (0: starts
    // afresh) and asks for the rest in Range requests of downloadChunkSize
    // bytes. On failure the file holds only checked bytes, ready to resume
    // from its length. A first 401 rebuilds the sessions and goes on once when
    // `allowRetry`. Errors: invalidURL, httpError(status), the transport's URL
    // errors (-999 after a cancel, -1011 for a piece that is not the one asked
    // for, a file cut short or longer than listed, -1103 for a piece longer
    // than asked for), file errors (UrlErrorReason::fileError), and
    // a refusal for a path that leaves the destination.
    QCoro::Task<Result<void>> downloadFile(QString remotePath, QByteArray nativeDestination,
                                           QByteArray nativeLocalPath, qint64 resumeFrom,
                                           bool allowRetry, DownloadProgress progress,
                                           CancellationToken token = {});
    // The same into a file the caller opened (its partial file, checked and
    // marked there), which the call closes. The file holds exactly
    // `resumeFrom` bytes, as the caller found when it opened it: its length
    // is not read again. `expectedSize` is the file's listed size, -1 when
    // unknown: no piece may take the file past it.
    QCoro::Task<Result<void>> downloadInto(QString remotePath, LocalTransferFile part,
                                           qint64 resumeFrom, qint64 expectedSize,
                                           bool allowRetry, DownloadProgress progress,
                                           CancellationToken token = {});
    // Sends the local file, from `resumeFrom` (the length of the phone's
    // ".part" file) to its end, in one POST on the upload session. Succeeds
    // on status 200 only; no retry. A header value with a control character
    // is refused before anything is opened or sent. A file that a folder walk
    // met is opened without following a link (LocalTransferFile::Source).
    QCoro::Task<Result<void>> uploadFileWithProgress(LocalTransferFile::Source source,
                                                     QString sessionId, QString fileId,
                                                     QString uploadToken,
                                                     std::optional<QString> destinationDir,
                                                     qint64 resumeFrom, UploadProgress onProgress,
                                                     CancellationToken token = {});

Q_SIGNALS:
    // The phone answered 403 to a request that handles it: it no longer
    // trusts this computer. Also relayed by TransferClientNotifications.
    void trustRevoked();
    // A request of this pinned client met a certificate other than the one
    // it is pinned to: whatever answers at the address is not the paired
    // phone. Once per such request; also relayed by TransferClientNotifications.
    void pinMismatchDetected();

private:
    // The download of both calls above; `partLength` is the file's length
    // when the caller knows it, else it is read from the file.
    QCoro::Task<Result<void>> fetchInto(QString remotePath, LocalTransferFile part,
                                        qint64 resumeFrom, std::optional<qint64> partLength,
                                        qint64 expectedSize, bool allowRetry,
                                        DownloadProgress progress, CancellationToken token);
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;
    // Sends `relayed` of the process-wide notifications, then this client's
    // `own` signal unless an observer let the client go meanwhile.
    void tellObservers(void (TransferClientNotifications::*relayed)(TransferClient *),
                       void (TransferClient::*own)());

    const Options m_options;
    ClientSessions m_sessions;
    ClientRequests m_requests;
};
