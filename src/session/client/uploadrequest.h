#pragma once

#include "platform/files/localtransferfile.h"
#include "platform/http/httpsession.h"
#include "session/client/clientresult.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The POST that sends one local file, or its tail from the phone's resume
// offset, to the phone.
//
// Strategy: the body is the file itself: the HTTP layer reads the stretch
// from the offset to the end straight from the open file on its network
// thread, so a resume needs no copy of the tail and no byte passes through
// memory here. A stretch small enough to leave whole with the request head
// (HttpRequestBody::wholeFileLimit) is read here instead, in one call. The
// length is fixed when the file is opened, so "Content-Length" and the body
// always agree (a file that shrinks meanwhile fails the upload). Every
// header value is checked before the file is opened. The object holds the file open until it goes; progress reports
// rise only and fall silent once end() is called.
class UploadRequest
{
public:
    // Called with (bytes the phone holds, the resume offset included; the
    // file's size), rising only.
    using Progress = std::function<void(qint64 bytesSent, qint64 totalBytes)>;

    struct Ticket
    {
        QString sessionId;
        QString fileId;
        QString uploadToken;
        std::optional<QString> destinationDir;
    };

    // A header value with a control character is refused; a file that cannot
    // be read, or is shorter than `resumeFrom`, is a file error.
    static ClientResult<UploadRequest> make(QUrl url, const LocalTransferFile::Source &source,
                                            const Ticket &ticket, qint64 resumeFrom,
                                            Progress onProgress);

    // The request to send, once.
    HttpRequest takeRequest() { return std::move(m_request); }
    // Silences the progress reports still on their way.
    void end() { m_state->ended = true; }

private:
    struct ProgressState
    {
        bool ended = false;
        qint64 reported = -1;
    };

    UploadRequest(LocalTransferFile file, HttpRequest request,
                  std::shared_ptr<ProgressState> state);

    LocalTransferFile m_file;
    HttpRequest m_request;
    std::shared_ptr<ProgressState> m_state;
};
