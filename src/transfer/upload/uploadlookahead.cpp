/*
 * Keeps one check-files call in a slot: ask() starts it and fills the slot, take() empties the
 * slot and hands the task to the caller.
 */
#include "transfer/upload/uploadlookahead.h"

#include <QStringList>

UploadLookahead::UploadLookahead(std::shared_ptr<TransferClient> client)
    : m_client(std::move(client))
{
}

void UploadLookahead::ask(const QUuid &itemId, const QString &remotePath, const QString &folder,
                          const QString &name)
{
    m_question.emplace(
        Question{itemId, remotePath,
                 checkAhead(m_client, folder, QStringList{name, name + QStringLiteral(".part")},
                            m_cancel.token())});
}

std::optional<UploadLookahead::Question> UploadLookahead::take()
{
    // Moving out of an optional leaves it engaged around a moved-from task, so without the reset a
    // second take() would return a question with nothing to await.
    std::optional<Question> question = std::move(m_question);
    m_question.reset();
    return question;
}

QCoro::Task<UploadLookahead::CheckResult>
UploadLookahead::checkAhead(std::shared_ptr<TransferClient> client, QString folder,
                            QStringList names, CancellationToken token)
{
    co_return co_await client->checkFiles(std::move(folder), std::move(names), std::move(token));
}
