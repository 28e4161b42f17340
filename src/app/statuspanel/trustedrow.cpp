/*
 * Shows one trusted phone and asks before its trust is removed. The remove button opens a
 * window-modal question, and its answer is handled by a lambda tied to the question box, not to
 * the row. The row may therefore be deleted while the question is open, and the removal still goes
 * through.
 */
#include "app/statuspanel/trustedrow.h"

#include "app/statuspanel/trustremoval.h"
#include "devices/appstate.h"
#include "session/connection/connectionstate.h"
#include "ui/elidedlabel.h"
#include "ui/outsidetext.h"
#include "ui/style.h"
#include "ui/symbols.h"
#include "ui/symbolview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace {
constexpr int lockSize = 11;
constexpr int trashSize = 13;
} // namespace

TrustedRow::TrustedRow(const TrustStore::TrustedDevice &device, AppState *appState,
                       ConnectionState *connection, QWidget *parent)
    : QWidget(parent)
    , m_device(device)
    , m_appState(appState)
    , m_connection(connection)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(6);
    setFixedHeight(26);

    m_lock = new SymbolView(QStringLiteral("lock.fill"), lockSize, this);
    layout->addWidget(m_lock);
    // The alias passes through OutsideText before display, here and in the question.
    m_name = new ElidedLabel(OutsideText::shown(device.alias), this);
    m_name->setFont(Style::font(13));
    m_name->setElideMode(Qt::ElideRight);
    layout->addWidget(m_name, 1);

    m_remove = new QToolButton(this);
    m_remove->setAutoRaise(true);
    m_remove->setIconSize(QSize(trashSize, trashSize));
    m_remove->setFixedSize(20, 20);
    m_remove->setToolTip(tr("Remove"));
    m_remove->setAccessibleName(tr("Remove"));
    layout->addWidget(m_remove);
    connect(m_remove, &QToolButton::clicked, this, &TrustedRow::askToRemove);

    applyColours();
}

QMessageBox *TrustedRow::makeRemoveQuestion(const QString &alias, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    // The box deletes itself once closed. That empties the QPointer m_question, so the next click
    // opens a new question.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("removeTrustQuestion"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // An alias that contains markup appears as typed instead of being rendered.
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("Remove %1?").arg(OutsideText::shown(alias)));
    box->setInformativeText(tr("You will need to pair again."));
    box->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Only pairing on both sides brings the phone back: Return keeps it.
    box->setDefaultButton(cancel);
    // Escape and closing the box count as "Cancel", which leaves the trust in place.
    box->setEscapeButton(cancel);
    return box;
}

void TrustedRow::askToRemove()
{
    // A second click brings the open question forward instead of stacking another one.
    if (m_question) {
        m_question->raise();
        return;
    }
    // Over the window rather than the row: the panel rebuilds its rows
    // whenever the trusted list changes, and the question outlives that.
    QMessageBox *box = makeRemoveQuestion(m_device.alias, window());
    m_question = box;
    // The lambda captures copies and uses nothing of the row. The two model pointers are guarded
    // and tested when the answer comes, as either object may be gone by then.
    connect(box, &QMessageBox::buttonClicked, box,
            [box, appState = m_appState, connection = m_connection,
             fingerprint = m_device.fingerprint](QAbstractButton *clicked) {
                // Decided by the button's role, since its text is translated.
                const bool confirmed = box->buttonRole(clicked) == QMessageBox::DestructiveRole;
                if (confirmed && appState && connection)
                    TrustRemoval::removeTrustedPhone(*appState, *connection, fingerprint);
            });
    box->open();
}

void TrustedRow::applyColours()
{
    const QColor secondary = Style::secondaryText(palette());
    m_lock->setColor(secondary);
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(Symbols::pixmap(QStringLiteral("trash"), trashSize, secondary, ratio));
    }
    m_remove->setIcon(icon);
}

void TrustedRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}
