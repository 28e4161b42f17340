/*
 * Decides in two passes whether a window may close while its transfer service is busy. The first
 * attempt is refused and opens a question without blocking; choosing to stop sets m_confirmed and
 * queues a second close, which allowClose() then lets through. With no work running, the first
 * attempt passes at once.
 */
#include "app/mainwindow/closeguard.h"

#include "transfer/directtransferservice.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

CloseGuard::CloseGuard(QWidget *window, DirectTransferService *service)
    : QObject(window)
    , m_window(window)
    , m_service(service)
{
}

bool CloseGuard::allowClose()
{
    const bool busy = m_service->isTransferring() || m_service->isPreparing();
    // The confirmation outranks the busy check, so the queued close passes even if the service
    // still reports busy after the cancel.
    if (busy && !m_confirmed) {
        ask();
        return false;
    }
    // Used up by one pass: a later close during new work asks again.
    m_confirmed = false;
    return true;
}

void CloseGuard::ask()
{
    if (m_question) {
        m_question->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Stop the Transfer?"),
                                QStringLiteral("Stop the transfer and close the window?"),
                                QMessageBox::NoButton, m_window);
    box->setInformativeText(
        QStringLiteral("Files are still being copied in this window. The files copied so far "
                       "stay, and an interrupted file can be resumed later."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *stop =
        box->addButton(QStringLiteral("Stop and Close"), QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(QStringLiteral("Keep Copying"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    // The box deletes itself on closing, which turns this QPointer null, so the next ask() builds
    // a new box.
    m_question = box;
    connect(box, &QMessageBox::finished, this, [this, box, stop] {
        if (box->clickedButton() != stop)
            return;
        if (m_service->isPreparing())
            m_service->cancelPreparation();
        if (m_service->isTransferring())
            m_service->cancelTransfer();
        m_confirmed = true;
        // Closed from the event loop, after the question has gone.
        QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
    });
    box->open();
}
