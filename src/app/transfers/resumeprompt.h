#pragma once

#include <QObject>
#include <QPointer>

class ConnectionState;
class InterruptedTransferOffer;
class InterruptedTransferResume;
class QMessageBox;
class QWidget;

// Asks over the window whether to resume an interrupted transfer while the
// offer asks: "Resume" continues it with the phone the question names, and
// that phone only; "Cancel" deletes the record; Escape or closing the
// question only puts it away, so the next connection asks again.
class ResumePrompt final : public QObject
{
    Q_OBJECT
public:
    ResumePrompt(InterruptedTransferOffer *offer, InterruptedTransferResume *resume,
                 ConnectionState *connection, QWidget *window);

private:
    void ask();

    InterruptedTransferOffer *m_offer;
    InterruptedTransferResume *m_resume;
    ConnectionState *m_connection;
    QWidget *m_window;
    QPointer<QMessageBox> m_question;
};
