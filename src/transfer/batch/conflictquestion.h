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
// shows it and its answer comes back through the engine. Each batch
// (TransferJob) has its own, and closes it when its run stops going on, so
// a pending question is always the running batch's. Closing the question (a
// cancel, a newer run, the batch going away) wakes its waiter with no
// answer, later from the event loop. An answer "for all" is remembered here
// for the rest of the batch. Main thread only.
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
    bool isPending() const { return m_question != nullptr; }

    // The choice the user made for the whole batch, if any.
    const std::optional<Choice> &rememberedChoice() const { return m_remembered; }
    void remember(Choice choice) { m_remembered = choice; }
    void forgetChoice() { m_remembered.reset(); }

    // Publishes the question (closing any other) and returns its wait: the
    // answer, or nothing when it was closed or `token` was cancelled.
    [[nodiscard]] OneShot<Answer>::Awaiter ask(QString fileName, bool isFolder,
                                               const CancellationToken &token);
    // The user's answer wakes the waiter of the pending question, if any.
    void answer(Answer answer);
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
    std::optional<QString> m_fileName;
    bool m_targetIsFolder = false;
    std::optional<Choice> m_remembered;
};
