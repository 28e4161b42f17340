#pragma once

#include "app/pairing/pairingsheet.h"

#include <QObject>
#include <QPointer>

class ConnectionState;
class QWidget;

// Presents the pairing sheet over a window while the connection's pairing
// shows its code: a new sheet each time a code comes up, opened with open();
// when the code goes the sheet is dismissed without a second cancel.
class PairingSheetBinding final : public QObject
{
    Q_OBJECT
public:
    PairingSheetBinding(ConnectionState *connection, QWidget *window,
                        PinConfirmSheet::Options options = {});
    ~PairingSheetBinding() override;

    // The sheet on screen, if any.
    PinConfirmSheet *sheet() const { return m_sheet; }

Q_SIGNALS:
    void sheetOpened(PinConfirmSheet *sheet);

private:
    void sync();

    QPointer<ConnectionState> m_connection;
    QPointer<QWidget> m_window;
    const PinConfirmSheet::Options m_options;
    QPointer<PinConfirmSheet> m_sheet;
};
