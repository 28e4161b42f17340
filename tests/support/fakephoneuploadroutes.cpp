// The fake phone's upload routes: prepare-upload admits files and hands out
// tokens; the upload streams a body into "<name>.part" and moves it into
// place once the file is whole, as the phone does.

#include "fakephoneapistate.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using FakePhoneRoutes::Access;
using FakePhoneRoutes::jsonBody;
using FakePhoneRoutes::sendError;
using State = FakePhoneApi::State;

namespace {

constexpr qint64 pieceSize = 1024 * 1024;

// Four 32-bit words give 128 random bits, written as 32 hex digits.
QString randomToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// Answers each entry of "files" under the file id it came with. A ticket is stored only for an
// "accepted" file that gets a token; a token handed out with another status has no ticket behind
// it, so an upload using it is refused.
void servePrepareUpload(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                        const FakePhoneFault &)
{
    const std::optional<QJsonObject> body = jsonBody(request, response);
    if (!body)
        return;
    const QJsonObject files = body->value(QStringLiteral("files")).toObject();
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject answers;
    std::lock_guard lock(state.mutex);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject file = it->toObject();
        const QString fileName = file.value(QStringLiteral("fileName")).toString();
        // A missing or non-integer size becomes -1 and is rejected below, while 0 is a valid empty
        // file.
        const qint64 size = file.value(QStringLiteral("size")).toInteger(-1);
        FakePhoneApi::Admission admission = state.admissions.value(fileName);
        // A name that is not a single plain name would let the upload write
        // somewhere else than its folder.
        if (!FakePhoneStorage::isPlainName(fileName) || size < 0)
            admission = {QStringLiteral("rejected"), false};
        QJsonObject answer{{QStringLiteral("status"), admission.status}};
        if (admission.withToken) {
            const QString token = randomToken();
            answer.insert(QStringLiteral("token"), token);
            if (admission.status == QLatin1String("accepted"))
                state.tickets.insert(State::ticketKey(sessionId, it.key()),
                                     {fileName, size, token});
        }
        answers.insert(it.key(), answer);
    }
    response.sendJson(
        200, {{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("files"), answers}});
}

// A failed fstat() gives -1, which is below every valid offset, so serveUpload() refuses the
// upload instead of writing.
qint64 fileSize(int fd)
{
    struct stat info = {};
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
}

// Appends the upload to state.uploads when it goes out of scope, so refused and broken uploads are
// recorded as well as completed ones. The destructor takes state.mutex and must not run while the
// same thread holds it. It runs after the response call, so a client may have its answer before
// the record is listed.
class UploadRecord
{
public:
    UploadRecord(State &state, const FakePhoneRequest &request)
        : m_state(state)
    {
        m_upload.clientFingerprint = request.clientFingerprint;
        m_upload.sessionId = QString::fromUtf8(request.header("X-Session-Id"));
        m_upload.fileId = QString::fromUtf8(request.header("X-File-Id"));
    }
    ~UploadRecord()
    {
        std::lock_guard lock(m_state.mutex);
        m_state.uploads.append(m_upload);
    }
    FakePhoneUpload *operator->() { return &m_upload; }

private:
    State &m_state;
    FakePhoneUpload m_upload;
};

void serveUpload(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                 const FakePhoneFault &fault)
{
    UploadRecord record(state, request);
    const auto refuse = [&](int status, const QString &message) {
        record->status = status;
        sendError(response, status, message);
    };

    const QString key = State::ticketKey(record->sessionId, record->fileId);
    State::Ticket ticket;
    QString destination;
    {
        // The ticket is copied out so that the mutex is not held during the transfer.
        std::lock_guard lock(state.mutex);
        ticket = state.tickets.value(key);
        destination = state.defaultUploadFolder;
    }
    // An unknown session or file yields a default ticket with an empty token. Without the first
    // test, a request lacking X-Token would match it.
    if (ticket.token.isEmpty() || QString::fromUtf8(request.header("X-Token")) != ticket.token)
        return refuse(400, QStringLiteral("invalid upload token"));

    const bool defaultFolder = !request.hasHeader("X-Destination-Dir");
    if (!defaultFolder)
        destination = QString::fromUtf8(request.header("X-Destination-Dir"));
    const std::optional<QString> folder = state.storage.localPath(destination);
    if (!folder)
        return refuse(400, QStringLiteral("destination outside the shared storage"));
    // Only the default folder is created on demand; a folder named by the client must already
    // exist.
    if (defaultFolder)
        QDir().mkpath(*folder);
    if (!QFileInfo(*folder).isDir())
        return refuse(404, QStringLiteral("destination folder not found"));
    const QString target = *folder + QLatin1Char('/') + ticket.fileName;
    const QString part = target + QStringLiteral(".part");
    // Checked again with the file name added, because an existing ".part" could itself be a link
    // out of the storage. O_NOFOLLOW in the open below also refuses a link that stays inside.
    if (!state.storage.localPath(state.storage.phonePath(part)))
        return refuse(400, QStringLiteral("destination outside the shared storage"));
    record->target = state.storage.phonePath(target);

    bool offsetOk = true;
    const qint64 offset = request.hasHeader("X-Resume-Offset")
                              ? request.header("X-Resume-Offset").toLongLong(&offsetOk)
                              : 0;
    record->resumeOffset = offset;
    // For a ticket of 1000 bytes, offset 400 needs a body of exactly 600. This is why receiving
    // the whole body later means that the file is whole.
    if (!offsetOk || offset < 0 || offset + request.contentLength != ticket.size)
        return refuse(400, QStringLiteral("offset and length do not make up the file"));

    const int fd = ::open(QFile::encodeName(part).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return refuse(500, QStringLiteral("cannot write the partial file"));
    // Continue the partial file at the offset: what lies beyond it is cut
    // off, and an offset past its end cannot be continued at all.
    const qint64 held = fileSize(fd);
    // With 300 bytes held, offset 400 is refused, while offset 200 cuts the file to 200 and
    // continues there. Offset 0 starts over.
    if (offset > held) {
        ::close(fd);
        return refuse(416, QStringLiteral("resume offset beyond the partial file"));
    }
    // Truncating only when there is something to cut: ext4 flushes a file
    // that was truncated when it is closed, which would make every small
    // upload wait for the disk.
    if ((held > offset && ::ftruncate(fd, off_t(offset)) != 0) ||
        ::lseek(fd, off_t(offset), SEEK_SET) < 0) {
        ::close(fd);
        return refuse(500, QStringLiteral("cannot write the partial file"));
    }

    QByteArray piece(qBound<qint64>(1, request.contentLength, pieceSize), Qt::Uninitialized);
    qint64 received = 0;
    bool writeFailed = false;
    while (received < request.contentLength) {
        qint64 want = qMin<qint64>(piece.size(), request.contentLength - received);
        // A negative limit is off. With a limit of 1.5 MiB the turns take 1 MiB, then 0.5 MiB,
        // then want is 0 and the loop ends with received exactly at the limit. A limit at or
        // beyond the body's length has no effect.
        for (const qint64 limit : {fault.dropAfterBytes, fault.stallAfterBytes}) {
            if (limit >= 0)
                want = qMin(want, limit - received);
        }
        if (want <= 0)
            break; // a fault's byte count is reached
        // TLS hands the body over a record at a time: gather a whole piece
        // before writing it.
        qint64 filled = 0;
        while (filled < want) {
            const qint64 n = request.readBody(piece.data() + filled, want - filled);
            if (n <= 0)
                break;
            filled += n;
        }
        // A short write counts as a failure, and its piece is not added to received.
        if (filled > 0 && ::write(fd, piece.constData(), size_t(filled)) != filled) {
            writeFailed = true;
            break;
        }
        received += filled;
        record->bytesReceived = received;
        // Tested after the write, so the bytes that came before the client left are kept for a
        // resume.
        if (filled < want)
            break; // the client went away
    }
    ::close(fd);
    if (received < request.contentLength) {
        // The partial file stays for a later resume, as on the phone.
        if (writeFailed)
            return refuse(500, QStringLiteral("cannot write the partial file"));
        // If both faults are set, the smaller limit decides; at equal limits the drop wins.
        if (fault.dropAfterBytes >= 0 && received >= fault.dropAfterBytes)
            response.drop();
        else if (fault.stallAfterBytes >= 0 && received >= fault.stallAfterBytes)
            response.stall();
        return; // else the client went away
    }
    // The rename stays within one folder and replaces an existing file of that name in one step,
    // so a reader does not see a half-written target.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0)
        return refuse(500, QStringLiteral("cannot move the file into place"));
    {
        std::lock_guard lock(state.mutex);
        // The ticket goes only after the move has succeeded. An interrupted upload can resume with
        // the same token, while repeating a completed one is refused.
        state.tickets.remove(key);
    }
    record->completed = true;
    record->status = 200;
    response.sendJson(200, {{QStringLiteral("status"), QStringLiteral("ok")},
                            {QStringLiteral("path"), record->target}});
}

} // namespace

void FakePhoneRoutes::installUploadRoutes(FakePhone &phone, const std::shared_ptr<State> &state)
{
    route(phone, state, "POST", QStringLiteral("/api/v2/prepare-upload"), Access::trustedOnly,
          servePrepareUpload);
    // The body is streamed because serveUpload() pulls it piece by piece and must be able to stop
    // partway for a fault.
    route(phone, state, "POST", QStringLiteral("/api/v2/upload"), Access::trustedOnly, serveUpload,
          /*streamBody=*/true);
}
