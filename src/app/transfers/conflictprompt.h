#pragma once

#include <QObject>
#include <QPointer>

class ConflictSheet;
class DirectTransferService;
class QWidget;

// Puts the transfer engine's conflict question to the user, for batches in
// both directions: the conflict sheet over the window, answered once through
// the engine.
//
// Strategy: follows the question's file name. A name that differs from the
// sheet's (or no name) means the question was answered or closed elsewhere:
// that sheet is withdrawn and answers nothing. A new name opens a new sheet,
// but only once the window has been on screen; a question that waited for
// that opens on the window's first show. The engine decides whether an
// answer still belongs to the current batch.
class ConflictPrompt : public QObject
{
    Q_OBJECT
public:
    // Lives as long as `window` (its parent).
    ConflictPrompt(DirectTransferService *transfers, QWidget *window);

    // The open sheet, if any (for tests).
    ConflictSheet *sheet() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    // Listens to the question of the service's current batch.
    void followQuestion();

    QPointer<DirectTransferService> m_transfers;
    QMetaObject::Connection m_question;
    QWidget *m_window;
    QPointer<ConflictSheet> m_sheet;
    bool m_shownOnce = false;
};
