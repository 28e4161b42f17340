#pragma once

#include "foundation/applogger.h"
#include "platform/async/cancellation.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

class TransferClient;
class WindowState;

// What the phone's pane changes on the phone: delete the selection, rename
// the one selected item, make a folder. Each runs on the client it was
// started with and ends with the pane's requests; a failure is logged
// (category fileOps), told (operationFailed, as the computer pane tells its
// own) and leaves the item as it was.
//
// A delete takes the selected items one by one in name order and goes on
// past a failure; while it runs (isDeleting) another is refused. A delete
// run, and a rename that went through, let go of the selection. Whenever
// the folder may have changed, `changed` asks for a fresh listing.
class PhoneFileOperations : public QObject
{
    Q_OBJECT
public:
    // `window` holds the selection; `requests` ends every operation.
    PhoneFileOperations(WindowState *window, LogFunction log, CancellationToken requests,
                        QObject *parent = nullptr);

    bool isDeleting() const { return m_isDeleting; }

    // Refused without a client, while a delete runs or with nothing selected.
    void deleteSelected(const std::shared_ptr<TransferClient> &client);
    // The name a rename starts from: the selected item's; empty unless
    // exactly one item is selected.
    QString renameSuggestion() const;
    // Refused (nothing happens) without a client, unless exactly one item is
    // selected, or when the name is not a valid single name (NameRules) or
    // the item's own.
    void renameSelected(const std::shared_ptr<TransferClient> &client, const QString &newName);
    // Makes the folder at `path`.
    void createFolder(const std::shared_ptr<TransferClient> &client, const QString &path);

Q_SIGNALS:
    void isDeletingChanged(bool deleting);
    void changed();
    // What the user is told about a failure (FileOperationError); a delete
    // tells once, for every item it left.
    void operationFailed(const QString &title, const QString &message);

private:
    QCoro::Task<> runDelete(std::shared_ptr<TransferClient> client, QStringList paths);
    QCoro::Task<> runRename(std::shared_ptr<TransferClient> client, QString path, QString name);
    QCoro::Task<> runCreateFolder(std::shared_ptr<TransferClient> client, QString path);
    void setDeleting(bool deleting);
    // The item's own name, the last part of its phone path.
    static QString nameOf(const QString &path);

    WindowState *m_window;
    LogFunction m_log;
    CancellationToken m_requests;
    bool m_isDeleting = false;
};
