#pragma once

#include "transfer/directtransferservice.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"

#include <QStringList>

#include <memory>
#include <mutex>

// A window's transfer side against the fake phone on 127.0.0.1: the phone
// with a storage folder that trusts this computer, a client, the engine, the
// window state (whose computer folder is a scratch folder) and the window's
// transfer commands, all logging into one list.
class PhoneWindow
{
public:
    PhoneWindow();
    ~PhoneWindow();

    bool isValid() const { return m_valid; }

    FakePhone &phone() { return m_phone; }
    FakePhoneApi &api() { return *m_api; }
    TempFolder &storage() { return m_storage; }
    TempFolder &local() { return m_local; }
    std::shared_ptr<TransferClient> &client() { return m_client; }
    DirectTransferService &service() { return *m_service; }
    WindowState &state() { return m_state; }
    WindowTransferCommands &commands() { return *m_commands; }
    // Drops the commands (as a closing window does).
    void destroyCommands() { m_commands.reset(); }
    // New commands that take at most `files` files in one download.
    void limitBatchFiles(qsizetype files);

    // The phone path of a path below the storage root.
    QString phonePath(const QString &relative) const { return m_api->phonePath(relative); }
    // The listing entry of a phone file or folder.
    TransferClient::FileEntry entry(const QString &relative, bool isDirectory) const;

    // The items of the engine as "relativePath" each, in order.
    QStringList itemPaths() const;
    // The folders the phone was asked to list, relative to its root.
    QStringList listedFolders() const;
    QStringList logMessages() const;
    // The folder transfers the commands reported started, as
    // "push <computer folder> -> <phone folder>" each.
    const QStringList &folderStarts() const { return m_folderStarts; }

    // Runs the event loop until the engine is idle with finished items.
    bool waitUntilDone(int timeoutMs = 20000);

private:
    TempFolder m_storage;
    TempFolder m_local;
    FakePhone m_phone;
    std::unique_ptr<FakePhoneApi> m_api;
    std::shared_ptr<TransferClient> m_client;
    std::unique_ptr<DirectTransferService> m_service;
    WindowState m_state;
    std::unique_ptr<WindowTransferCommands> m_commands;
    WindowTransferCommands::Options m_commandOptions;
    bool m_valid = false;
    QStringList m_folderStarts;

    struct Log
    {
        std::mutex mutex;
        QStringList messages;
    };
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};
