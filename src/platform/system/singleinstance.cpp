#include "platform/system/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cstring>

namespace {

const QByteArray newWindowRequest = QByteArrayLiteral("new-window\n");
const QByteArray acceptedAnswer = QByteArrayLiteral("ok\n");
// Requests are one short line; a peer that sends more is not one of us.
constexpr qint64 maxRequestBytes = 64;

} // namespace

SingleInstance::SingleInstance(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (m_options.folder.isEmpty())
        m_options.folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance()
{
    // The socket file goes before the lock, so the next start finds neither.
    m_server.close();
}

QString SingleInstance::lockPath() const
{
    return m_options.folder + QStringLiteral("/pelicandrop.lock");
}

QString SingleInstance::socketPath() const
{
    return m_options.folder + QStringLiteral("/pelicandrop.socket");
}

SingleInstance::Role SingleInstance::claim()
{
    QDir().mkpath(m_options.folder);
    const QDeadlineTimer deadline(m_options.patience);
    for (;;) {
        m_lock = LockFile::take(QFile::encodeName(lockPath()), false);
        switch (m_lock.state()) {
        case LockFile::State::held:
            // Without the socket this program still runs; a later start
            // then finds nobody to hand over to.
            (void)listen();
            return Role::running;
        case LockFile::State::busy:
            switch (
                handOver(std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime())))) {
            case HandOver::accepted:
                return Role::handedOver;
            case HandOver::noAnswer:
                return Role::failed;
            case HandOver::unreachable:
                break;
            }
            break;
        case LockFile::State::none:
        case LockFile::State::failed:
            // A runtime folder where no lock can be made: nothing to share,
            // so this process runs on its own.
            m_error = QStringLiteral("cannot make the lock file: ") +
                      QString::fromLocal8Bit(std::strerror(m_lock.error()));
            return Role::running;
        }
        if (deadline.hasExpired()) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("the running program does not answer");
            return Role::failed;
        }
        // The running program may be between its lock and its socket.
        QThread::msleep(100);
    }
}

bool SingleInstance::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Left by a program that was killed: the lock says nobody uses it.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath())) {
        m_error = m_server.errorString();
        return false;
    }
    return true;
}

SingleInstance::HandOver SingleInstance::handOver(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(qMin(remaining(), 1000))) {
        m_error = socket.errorString();
        return HandOver::unreachable;
    }
    // From here on the request may have arrived: it is never sent twice, so
    // a slow answer cannot open two windows.
    socket.write(newWindowRequest);
    socket.flush();
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining())) {
            m_error = socket.errorString();
            return HandOver::noAnswer;
        }
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < maxRequestBytes) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining())) {
            m_error = socket.errorString();
            return HandOver::noAnswer;
        }
        answer += socket.read(maxRequestBytes - answer.size());
    }
    if (answer != acceptedAnswer) {
        m_error = QStringLiteral("the running program gave an unexpected answer");
        return HandOver::noAnswer;
    }
    return HandOver::accepted;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray received = socket->property("request").toByteArray();
            received += socket->read(maxRequestBytes + 1 - received.size());
            if (!received.contains('\n') && received.size() <= maxRequestBytes) {
                socket->setProperty("request", received);
                return;
            }
            const bool understood = received == newWindowRequest;
            if (understood) {
                socket->write(acceptedAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
            if (understood)
                Q_EMIT newWindowRequested();
        });
    }
}
