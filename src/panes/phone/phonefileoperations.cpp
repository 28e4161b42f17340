/*
 * Deletes, renames and creates items on the phone through the client passed to each call. The
 * public methods check the request and start a coroutine that nobody waits for; it sends the
 * request, then reports through signals: changed() after the work, operationFailed() with a text
 * for the user. The selection lives in the WindowState, and m_isDeleting keeps a second delete
 * from starting while one runs. As this object may be destroyed during a request, each coroutine
 * checks a QPointer to it after every wait before touching a member.
 */
#include "panes/phone/phonefileoperations.h"

#include "panes/fileoperationerror.h"
#include "panes/namerules.h"
#include "session/client/transferclient.h"
#include "window/windowstate.h"
#include "wire/phonepath.h"

#include <QPointer>

// `window` is used without a null check and must stay alive as long as this object and its
// requests.
PhoneFileOperations::PhoneFileOperations(WindowState *window, LogFunction log,
                                         CancellationToken requests, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_log(std::move(log))
    , m_requests(std::move(requests))
{
}

void PhoneFileOperations::deleteSelected(const std::shared_ptr<TransferClient> &client)
{
    if (!client || m_isDeleting || m_window->phoneSelectedPaths().isEmpty())
        return;
    // A copy, because the selection can change while the deletes run.
    QStringList paths(m_window->phoneSelectedPaths().cbegin(),
                      m_window->phoneSelectedPaths().cend());
    // A QSet has no fixed order; sorting makes the order of deletes, and of the names in the
    // failure message, the same each time.
    paths.sort();
    // Set before the coroutine starts, so a further call returns at the check above.
    setDeleting(true);
    (void)runDelete(client, std::move(paths));
}

// The parameters are taken by value: the coroutine outlives its caller's references, and its
// shared pointer keeps the client alive between requests.
QCoro::Task<> PhoneFileOperations::runDelete(std::shared_ptr<TransferClient> client,
                                             QStringList paths)
{
    const QPointer<PhoneFileOperations> self(this);
    const CancellationToken token = m_requests;
    QStringList stayed;
    QStringList reasons;
    // One request at a time, and a failure does not stop the rest: if the second of three paths
    // fails, the third is still tried and only the second is reported.
    for (const QString &path : std::as_const(paths)) {
        const TransferClient::Result<void> result = co_await client->deleteItem(path, token);
        if (!self)
            co_return;
        if (!result.ok()) {
            m_log(LogLevel::error,
                  QStringLiteral("Delete failed for ") + path + QStringLiteral(": ") +
                      result.error().logText(),
                  std::nullopt);
            // Both lists grow together, so a name and its reason have the same index.
            stayed.append(nameOf(path));
            reasons.append(result.error().description());
        }
    }
    // The selection is cleared even if some items stayed. The flag falls before changed(), and
    // failures are told last, in one message for the whole batch.
    m_window->setPhoneSelectedPaths({});
    setDeleting(false);
    Q_EMIT changed();
    if (!stayed.isEmpty()) {
        const FileOperationError told = FileOperationError::deletion(stayed, reasons);
        Q_EMIT operationFailed(told.title, told.message);
    }
}

QString PhoneFileOperations::nameOf(const QString &path)
{
    return PhonePath::name(PhonePath::clean(path));
}

// Empty unless exactly one item is selected: none or two give no name.
QString PhoneFileOperations::renameSuggestion() const
{
    const QSet<QString> &selected = m_window->phoneSelectedPaths();
    if (selected.size() != 1)
        return {};
    return nameOf(*selected.cbegin());
}

void PhoneFileOperations::renameSelected(const std::shared_ptr<TransferClient> &client,
                                         const QString &newName)
{
    const QSet<QString> &selected = m_window->phoneSelectedPaths();
    // The phone takes a name within the item's folder: "../x" or "a/b"
    // would reach elsewhere.
    if (!client || selected.size() != 1 || !NameRules::isValidItemName(newName))
        return;
    // Copied out of the window's set, which is held here only by reference.
    const QString path = *selected.cbegin();
    // An unchanged name sends no request.
    if (newName == renameSuggestion())
        return;
    (void)runRename(client, path, newName);
}

QCoro::Task<> PhoneFileOperations::runRename(std::shared_ptr<TransferClient> client, QString path,
                                             QString name)
{
    const QPointer<PhoneFileOperations> self(this);
    const TransferClient::Result<void> result = co_await client->renameItem(path, name, m_requests);
    if (!self)
        co_return;
    // After a failure the item stays selected and changed() is not sent, as the listing is still
    // right.
    if (!result.ok()) {
        m_log(LogLevel::error, QStringLiteral("Rename failed: ") + result.error().logText(),
              std::nullopt);
        const FileOperationError told =
            FileOperationError::rename(nameOf(path), result.error().description());
        Q_EMIT operationFailed(told.title, told.message);
        co_return;
    }
    // The selected path carries the old name, which no longer exists after the rename.
    m_window->setPhoneSelectedPaths({});
    Q_EMIT changed();
}

void PhoneFileOperations::createFolder(const std::shared_ptr<TransferClient> &client,
                                       const QString &path)
{
    if (client)
        (void)runCreateFolder(client, path);
}

// Leaves the selection alone in either case; only a success sends changed().
QCoro::Task<> PhoneFileOperations::runCreateFolder(std::shared_ptr<TransferClient> client,
                                                   QString path)
{
    const QPointer<PhoneFileOperations> self(this);
    const TransferClient::Result<TransferClient::MkdirResponse> result =
        co_await client->makeDirectory(path, m_requests);
    if (!self)
        co_return;
    if (!result.ok()) {
        m_log(LogLevel::error, QStringLiteral("Create folder failed: ") + result.error().logText(),
              std::nullopt);
        const FileOperationError told =
            FileOperationError::newFolder(nameOf(path), result.error().description());
        Q_EMIT operationFailed(told.title, told.message);
        co_return;
    }
    Q_EMIT changed();
}

void PhoneFileOperations::setDeleting(bool deleting)
{
    if (deleting == m_isDeleting)
        return;
    // Stored before the signal, so the new state already holds when the slots run.
    m_isDeleting = deleting;
    Q_EMIT isDeletingChanged(deleting);
}
