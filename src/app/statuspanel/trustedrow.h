#pragma once

#include "devices/truststore.h"

#include <QPointer>
#include <QWidget>

class AppState;
class ConnectionState;
class ElidedLabel;
class QMessageBox;
class QToolButton;
class SymbolView;

// One trusted phone in the status panel: a lock, its name and a button that
// asks before it removes the phone's trust (and ends its connection, see
// TrustRemoval): a removed phone must be paired again on both sides.
class TrustedRow final : public QWidget
{
    Q_OBJECT
public:
    TrustedRow(const TrustStore::TrustedDevice &device, AppState *appState,
               ConnectionState *connection, QWidget *parent = nullptr);

    const TrustStore::TrustedDevice &device() const { return m_device; }
    QToolButton *removeButton() const { return m_remove; }
    ElidedLabel *nameLabel() const { return m_name; }
    // The question the remove button opened, while it is open.
    QMessageBox *removeQuestion() const { return m_question; }

    // The question before the phone called `alias` is forgotten, not yet
    // opened: "Remove" (its destructive answer) and "Cancel", the default.
    static QMessageBox *makeRemoveQuestion(const QString &alias, QWidget *parent);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColours();
    void askToRemove();

    TrustStore::TrustedDevice m_device;
    QPointer<AppState> m_appState;
    QPointer<ConnectionState> m_connection;
    SymbolView *m_lock = nullptr;
    ElidedLabel *m_name = nullptr;
    QToolButton *m_remove = nullptr;
    QPointer<QMessageBox> m_question;
};
