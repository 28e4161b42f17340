#include "transfer/batch/conflictquestion.h"

#include "platform/publish.h"

#include <utility>

ConflictQuestion::ConflictQuestion(QObject *parent)
    : QObject(parent)
{
}

// Dropping the question wakes its waiter with no answer.
ConflictQuestion::~ConflictQuestion() = default;

OneShot<ConflictQuestion::Answer>::Awaiter ConflictQuestion::ask(QString fileName, bool isFolder,
                                                                 const CancellationToken &token)
{
    close();
    m_question = std::make_unique<OneShot<Answer>>();
    publish(this, m_targetIsFolder, isFolder, &ConflictQuestion::targetIsFolderChanged);
    publish(this, m_fileName, std::optional<QString>(std::move(fileName)),
            &ConflictQuestion::fileNameChanged);
    // The awaiter shares the question's state, so closing or destroying the
    // question while it waits wakes it with no answer.
    return m_question->wait(token);
}

std::unique_ptr<OneShot<ConflictQuestion::Answer>> ConflictQuestion::takeQuestion()
{
    std::unique_ptr<OneShot<Answer>> question = std::move(m_question);
    // Cleared before the waiter is woken (later, from the event loop).
    publish(this, m_fileName, std::optional<QString>(), &ConflictQuestion::fileNameChanged);
    publish(this, m_targetIsFolder, false, &ConflictQuestion::targetIsFolderChanged);
    return question;
}

void ConflictQuestion::close()
{
    if (const std::unique_ptr<OneShot<Answer>> question = takeQuestion())
        question->cancel();
}

void ConflictQuestion::answer(Answer answer)
{
    if (const std::unique_ptr<OneShot<Answer>> question = takeQuestion())
        question->set(answer);
}

QString ConflictQuestion::choiceText(Choice choice)
{
    switch (choice) {
    case Choice::replace:
        return QStringLiteral("replace");
    case Choice::keepBoth:
        return QStringLiteral("keepBoth");
    case Choice::skip:
        return QStringLiteral("skip");
    }
    return {};
}
