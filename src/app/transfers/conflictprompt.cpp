#include "app/transfers/conflictprompt.h"

#include "panes/filesheets.h"
#include "transfer/directtransferservice.h"
#include "ui/outsidetext.h"

#include <QEvent>
#include <QWidget>

ConflictPrompt::ConflictPrompt(DirectTransferService *transfers, QWidget *window)
    : QObject(window)
    , m_transfers(transfers)
    , m_window(window)
    , m_shownOnce(window->isVisible())
{
    if (!m_shownOnce)
        window->installEventFilter(this);
    if (transfers) {
        connect(transfers, &DirectTransferService::batchChanged, this, [this] {
            followQuestion();
            refresh();
        });
        followQuestion();
    }
    refresh();
}

void ConflictPrompt::followQuestion()
{
    disconnect(m_question);
    m_question = connect(&m_transfers->conflict(), &ConflictQuestion::fileNameChanged, this,
                         &ConflictPrompt::refresh);
}

ConflictSheet *ConflictPrompt::sheet() const
{
    return m_sheet;
}

bool ConflictPrompt::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_shownOnce) {
        m_shownOnce = true;
        m_window->removeEventFilter(this);
        // A question that was waiting before the window was on screen.
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

void ConflictPrompt::refresh()
{
    const std::optional<QString> name =
        m_transfers ? m_transfers->conflict().fileName() : std::optional<QString>();
    // A question answered or closed elsewhere: the sheet goes, answering nothing.
    if (m_sheet && (!name || m_sheet->property("fileName").toString() != *name)) {
        m_sheet->withdraw();
        m_sheet = nullptr;
    }
    if (!name || m_sheet || !m_shownOnce)
        return;
    auto sheet = new ConflictSheet(OutsideText::shown(*name),
                                   m_transfers->conflict().targetIsFolder(), m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setProperty("fileName", *name);
    const QPointer<DirectTransferService> engine(m_transfers);
    // The sheet answers at most once; the engine then closes the question,
    // and the next one, if any, comes as a new question.
    connect(sheet, &ConflictSheet::resolved, this,
            [engine](DirectTransferService::ConflictChoice choice, bool applyToAll) {
                if (engine)
                    engine->resolveConflict(choice, applyToAll);
            });
    m_sheet = sheet;
    sheet->open();
}
