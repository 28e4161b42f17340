/*
 * Asks whether an interrupted transfer should go on, and turns the answer into a call on the offer
 * or on the resume object. A change of the offer's asking state starts ask(), which opens a
 * message box and returns at once; the box's finished handler does the rest in a later turn of the
 * event loop. By then the connection may have changed, so the handler reads the record and the
 * device again, but keeps the certificate fingerprint taken when the question was put.
 */
#include "app/transfers/resumeprompt.h"

#include "devices/pinnedcertdelegate.h"
#include "session/client/transferclient.h"
#include "session/connection/connectionstate.h"
#include "transfer/interrupted/interruptedtransferoffer.h"
#include "transfer/interrupted/interruptedtransferresume.h"
#include "ui/outsidetext.h"
#include "window/windowrules.h"

#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

ResumePrompt::ResumePrompt(InterruptedTransferOffer *offer, InterruptedTransferResume *resume,
                           ConnectionState *connection, QWidget *window)
    : QObject(window)
    , m_offer(offer)
    , m_resume(resume)
    , m_connection(connection)
    , m_window(window)
{
    connect(m_offer, &InterruptedTransferOffer::isAskingChanged, this, &ResumePrompt::ask);
}

void ResumePrompt::ask()
{
    // The signal also comes when the asking ends. m_question goes null when the box is deleted on
    // close, so at most one question is open at a time.
    if (!m_offer->isAsking() || m_question)
        return;
    // Resume goes to the named phone only: a record that does not name its
    // phone's certificate would otherwise go to whatever answers at its
    // address.
    const auto &device = m_connection->connectedDevice();
    const std::shared_ptr<TransferClient> client = m_connection->transferClient();
    const std::optional<QString> message = WindowRules::resumeMessage(
        m_offer->pending(), device ? OutsideText::isolated(device->alias) : QString());
    if (!message)
        return;
    // Taken now and captured by value, so that the answer applies to the phone the question was
    // about.
    const std::optional<QString> namedPhone =
        client ? client->tlsDelegate()->expectedFingerprint() : std::nullopt;
    auto *box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Resume Interrupted Transfer?"),
                        *message, QMessageBox::NoButton, m_window);
    // The message can hold the phone's alias, which must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *resume = box->addButton(QStringLiteral("Resume"), QMessageBox::AcceptRole);
    // With the destructive role QMessageBox does not pick this button for Escape by itself, as it
    // would a lone button with the reject role.
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::DestructiveRole);
    box->setDefaultButton(resume);
    // "Cancel" deletes the record of the interrupted transfer: Escape (or
    // closing the question) only puts the question away, and the next
    // connection asks again.
    auto *putAway = new QShortcut(QKeySequence::Cancel, box);
    // No button is clicked on this way out, and the finished handler tells it from the two answers
    // by that.
    connect(putAway, &QShortcut::activated, box, [box] { box->done(QDialog::Rejected); });
    box->setEscapeButton(nullptr);
    m_question = box;
    connect(box, &QMessageBox::finished, this, [this, box, resume, cancel, namedPhone] {
        if (!box->clickedButton()) {
            m_offer->putAway();
            return;
        }
        if (box->clickedButton() == cancel) {
            m_offer->decline();
            return;
        }
        const bool resuming = box->clickedButton() == resume;
        const std::optional<TransferManifest> manifest = m_offer->pending();
        if (!resuming || !manifest || !m_connection->connectedDevice()) {
            m_offer->decline();
            return;
        }
        // The manifest was copied out above, so the resume below does not depend on what the offer
        // still holds after this call.
        m_offer->putAway();
        const auto &device = *m_connection->connectedDevice();
        (void)m_resume->resume(*manifest, device.address, device.port,
                               m_connection->transferClient(), namedPhone);
    });
    box->open();
}
