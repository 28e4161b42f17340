#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"
#include "platform/files/localtransferfile.h"
#include "platform/http/httpsession.h"
#include "session/client/clientresult.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The chunked download of one phone file into a local ".part" file.
//
// Strategy: each chunk is one Range request whose body the HTTP layer writes
// straight into the file at the chunk's offset on its network thread: no body
// passes through memory here or through the main thread. A chunk counts only
// once its answer has been checked (its Content-Range starts at the offset
// asked for and names exactly the bytes that came); a chunk that fails in any
// way is cut off again, so the file only ever holds bytes that were checked
// and a later call can resume from its length.
//
// The download owns its file, offset and counters; what it needs of the
// client that runs it (the request session, the log, the 401 rebuild, the
// trust notices) comes in a Channel. The client may go away while a chunk is
// in flight: the download then touches none of the channel's calls again.
class RangeDownload
{
public:
    // Called with the local file's length after each chunk and once more at the end.
    using Progress = std::function<void(qint64 bytesInFile)>;

    struct Channel
    {
        // The client; every call below is made only while it lives.
        QPointer<QObject> owner;
        // The request session as it is at this moment.
        std::function<HttpSession &()> session;
        std::function<void(LogLevel, const QString &, const LogContext &)> log;
        // Whether a chunk that met `error` goes once more (a 401 while the
        // retry is allowed), the sessions rebuilt and `message` logged.
        std::function<bool(const ClientError &error, bool allowRetry, const QString &message,
                           const LogContext &context)>
            rebuiltForRetry;
        // The error of a status the download does not accept.
        std::function<ClientError(int status)> statusError;
        // Tell the observers of a revoked trust or a refused pinned certificate.
        std::function<void(const ClientError &)> noticeStatusError;
        std::function<void(const UrlError &)> noticeTransportError;
        // What the download ends with when the client went away.
        UrlError clientGone;
    };

    // `part` is the open partial file, which run() closes; `expectedSize` is
    // the file's listed size, -1 when unknown: no piece may take the file past it.
    RangeDownload(Channel channel, QUrl url, QString remotePath, LocalTransferFile part,
                  qint64 chunkSize, qint64 expectedSize, Progress progress);

    // Keeps the first `resumeFrom` bytes the file holds and fetches the rest.
    // `partLength`: the file's length when the caller has just measured it
    // (then it is not read again), else nothing. Runs once; the object must
    // outlive the returned task.
    QCoro::Task<ClientResult<void>> run(qint64 resumeFrom, std::optional<qint64> partLength,
                                        bool allowRetry, CancellationToken token);

private:
    // Cuts the file back to the checked bytes, closes it, logs a stall and
    // hands `error` back.
    ClientError fail(ClientError error);
    void logStart(qint64 from) const;

    Channel m_channel;
    const QUrl m_url;
    const QString m_file; // the name of the phone file, for log lines
    LocalTransferFile m_part;
    const qint64 m_chunkSize;
    const qint64 m_expectedSize;
    Progress m_progress;
    qint64 m_offset = 0;
    qint64 m_total = -1;
    int m_chunks = 0;
};
