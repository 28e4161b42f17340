#pragma once

#include <QObject>
#include <QPointer>

class DirectTransferService;
class QMessageBox;
class QWidget;

// The question a window asks before it closes while its batch runs or is
// being prepared: "Stop and Close" stops both and closes the window from
// the event loop once the question has gone; "Keep Copying" (the default,
// and Escape) keeps it open. One question at a time: asking again raises it.
class CloseGuard : public QObject
{
    Q_OBJECT
public:
    CloseGuard(QWidget *window, DirectTransferService *service);

    // Whether the window may close now. When not, the question is open.
    bool allowClose();
    // The question, while it is open.
    QMessageBox *question() const { return m_question; }

private:
    void ask();

    QWidget *m_window;
    DirectTransferService *m_service;
    QPointer<QMessageBox> m_question;
    bool m_confirmed = false;
};
