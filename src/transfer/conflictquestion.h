#pragma once

#include "platform/async/cancellation.h"
#include "platform/async/oneshot.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The question a batch puts to the user when a file is in the way: what to
// do with it (replace, keep both, skip), and whether for the rest of the
// batch too.
//
// Strategy: one question at a time, published as fileName() (with
// targetIsFolder() set first) and awaited through a OneShot; the window
// shows it and its answer comes back through the engine, which
// knows whether the batch that asked is still current. Closing the question
// (a cancel, a newer batch, the engine going away) wakes its waiter with no
// answer, later from the event loop. An answer "for all" is remembered here
// until the next start forgets it. Main thread only.
class ConflictQuestion final : public QObject
{
    Q_OBJECT

public:
    enum class Choice { replace, keepBoth, skip };
    Q_ENUM(Choice)

    struct Answer
    {
        Choice choice = Choice::skip;
        bool applyToAll = false;
    };

    explicit ConflictQuestion(QObject *parent = nullptr);
    ~ConflictQuestion() override;

    // The file name of the pending question.
    const std::optional<QString> &fileName() const { return m_fileName; }
    // Whether what exists under that name is a folder (set before the name,
    // so it holds when fileNameChanged arrives).
    bool targetIsFolder() const { return m_targetIsFolder; }
    // The batch generation that asked the pending question; -1 without one.
    qint64 askedBy() const { return m_askedBy; }
    bool isPending() const { return m_question != nullptr; }

    // The choice the user made for the whole batch, if any.
    const std::optional<Choice> &rememberedChoice() const { return m_remembered; }
    void remember(Choice choice) { m_remembered = choice; }
    void forgetChoice() { m_remembered.reset(); }

    // Publishes the question for the batch `generation` (closing any other)
    // and returns its wait: the answer, or nothing when it was closed or
    // `token` was cancelled.
    [[nodiscard]] OneShot<Answer>::Awaiter ask(QString fileName, qint64 generation, bool isFolder,
                                               const CancellationToken &token);
    // The user's answer. It wakes the waiter when the batch that asked is
    // `currentGeneration`; otherwise the question only closes.
    void answer(Answer answer, qint64 currentGeneration);
    // Closes a pending question: its waiter wakes with no answer.
    void close();

    static QString choiceText(Choice choice);

Q_SIGNALS:
    void fileNameChanged(const std::optional<QString> &fileName);
    void targetIsFolderChanged(bool isFolder);

private:
    // Takes the question away and clears what is published about it.
    std::unique_ptr<OneShot<Answer>> takeQuestion();

    std::unique_ptr<OneShot<Answer>> m_question;
    qint64 m_askedBy = -1;
    std::optional<QString> m_fileName;
    bool m_targetIsFolder = false;
    std::optional<Choice> m_remembered;
};
