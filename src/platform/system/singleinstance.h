#pragma once

#include "platform/files/filelock.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

// One running program per user.
//
// Strategy: the first start takes the exclusive lock of "pelicandrop.lock"
// in the user's runtime folder and listens on the local socket
// "pelicandrop.socket" beside it. A later start finds the lock held, asks
// the running program through the socket for a new window, waits for its
// answer and ends. The lock ends with its process, also a killed one, so a
// socket file left behind never keeps a start out: whoever holds the lock
// replaces it before listening.
//
// The folder is the user's own (mode 0700) and the socket is made for the
// user alone; the one request understood is a new window, and it carries
// nothing else.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        // This process is the running program.
        running,
        // The running program took the request: this process ends.
        handedOver,
        // Another program holds the lock but did not answer.
        failed,
    };

    struct Options
    {
        // Where the lock and the socket are; empty: the user's runtime folder.
        QString folder;
        // How long a later start keeps trying to reach the running program
        // (which may itself still be starting).
        std::chrono::milliseconds patience{15000};
    };

    explicit SingleInstance(Options options, QObject *parent = nullptr);
    SingleInstance()
        : SingleInstance(Options{})
    {
    }
    ~SingleInstance() override;

    // Becomes the running program, or hands over to the one that runs.
    // Blocks a later start for at most the patience; needs no event loop.
    Role claim();
    // Why claim() failed, or why the running program cannot be reached.
    QString errorString() const { return m_error; }

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    // Another start asked for a window.
    void newWindowRequested();

private:
    bool listen();
    enum class HandOver { accepted, unreachable, noAnswer };
    HandOver handOver(std::chrono::milliseconds timeout);
    void accept();

    Options m_options;
    LockFile m_lock;
    QLocalServer m_server;
    QString m_error;
};
