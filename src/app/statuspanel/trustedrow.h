#pragma once

#include "devices/truststore.h"

#include <QPointer>
#include <QWidget>

class AppState;
class ConnectionState;
class ElidedLabel;
class QToolButton;
class SymbolView;

// One trusted phone in the status panel: a lock, its name and a button that
// removes its trust at once (and ends its connection, see TrustRemoval).
class TrustedRow final : public QWidget
{
    Q_OBJECT
public:
    TrustedRow(const TrustStore::TrustedDevice &device, AppState *appState,
               ConnectionState *connection, QWidget *parent = nullptr);

    const TrustStore::TrustedDevice &device() const { return m_device; }
    QToolButton *removeButton() const { return m_remove; }
    ElidedLabel *nameLabel() const { return m_name; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColours();
    void remove();

    TrustStore::TrustedDevice m_device;
    QPointer<AppState> m_appState;
    QPointer<ConnectionState> m_connection;
    SymbolView *m_lock = nullptr;
    ElidedLabel *m_name = nullptr;
    QToolButton *m_remove = nullptr;
};
