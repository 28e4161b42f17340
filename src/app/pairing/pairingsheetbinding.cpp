/*
 * Keeps at most one pairing dialog in step with whether a code is being shown. Each step change
 * runs the same check, which opens a dialog that is missing or dismisses one no longer wanted.
 */
#include "app/pairing/pairingsheetbinding.h"

#include "session/connection/connectionstate.h"

#include <QWidget>

PairingSheetBinding::PairingSheetBinding(ConnectionState *connection, QWidget *window,
                                         PinConfirmSheet::Options options)
    : QObject(window)
    , m_connection(connection)
    , m_window(window)
    , m_options(options)
{
    if (m_connection) {
        connect(&m_connection->pairing(), &PairingFlow::stepChanged, this,
                &PairingSheetBinding::sync);
    }
    // Catches a code that was already showing before the signal was connected.
    sync();
}

PairingSheetBinding::~PairingSheetBinding()
{
    if (m_sheet) {
        m_sheet->dismiss();
        m_sheet->deleteLater();
    }
}

void PairingSheetBinding::sync()
{
    const bool wanted = m_connection && m_connection->pairing().isShowingCode();
    if (!wanted) {
        if (PinConfirmSheet *sheet = m_sheet) {
            // Cleared before the close, so a nested call finds no sheet. Deletion is deferred
            // because this can run inside the sheet's own reject().
            m_sheet = nullptr;
            sheet->dismiss();
            sheet->deleteLater();
        }
        return;
    }
    if (m_sheet)
        return;
    auto *sheet = new PinConfirmSheet(m_connection, m_options, m_window);
    m_sheet = sheet;
    sheet->open();
    Q_EMIT sheetOpened(sheet);
}
