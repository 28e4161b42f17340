#pragma once

#include "app/pairing/pairingcountdown.h"
#include "platform/async/clock.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

class ConnectionState;
class CountdownBar;
class ElidedLabel;
class PinCodeBlock;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

// What the pairing sheet shows, read from the connection's pairing fields.
struct PairingSheetState
{
    std::optional<QString> alias; // of the phone being paired
    std::optional<QString> pin;
    std::optional<QString> error;
    bool waiting = false; // the phone's user is being asked

    friend bool operator==(const PairingSheetState &, const PairingSheetState &) = default;
};

namespace PairingSheetTexts {
// "Pair with " and the phone's name, or "Device" without one.
QString title(const std::optional<QString> &alias);
// The code's first three and last three characters.
std::pair<QString, QString> pinGroups(const QString &pin);
} // namespace PairingSheetTexts

// The window-modal sheet in which the user compares the pairing code with
// the phone's and confirms it ("Pair", Return) or cancels (Escape, both
// views). While the phone's user is asked it shows a waiting view.
//
// One sheet per presentation: the countdown of the code's life starts when
// the sheet is made and belongs to it. When the life runs out while the code
// is shown, "Pair" is disabled and the pairing is cancelled, which also tells
// the phone; while the phone is being asked the end is let pass. A sheet
// that has been dismissed never cancels anything, so a late tick cannot
// reach a pairing started after it. A new code published while the sheet
// stays open (a new pairing) restarts the countdown.
//
// The sheet only reads the connection's pairing fields and calls
// confirmPairing() and cancelPairing(); PairingSheetBinding opens and closes it.
class PinConfirmSheet final : public QDialog
{
    Q_OBJECT
public:
    struct Options
    {
        const Clock *clock = &Clock::monotonic();
        // How often the bar is redrawn and the end is looked for.
        std::chrono::milliseconds frameInterval{50};
    };

    explicit PinConfirmSheet(ConnectionState *connection, QWidget *parent = nullptr);
    PinConfirmSheet(ConnectionState *connection, Options options, QWidget *parent = nullptr);
    ~PinConfirmSheet() override;

    // Paints this state; the sheet calls it on every change of the
    // connection. The gallery calls it to show a code without a phone.
    void showState(const PairingSheetState &state);
    const PairingSheetState &shownState() const { return m_state; }

    // The pairing ended elsewhere: close without cancelling anything.
    void dismiss();
    // Steps the countdown now (the frame timer calls it).
    void tick();

    double progress() const { return m_progress; }
    bool isExpired() const { return m_expired; }
    bool isWaitingViewShown() const;
    QString titleText() const;
    std::pair<QString, QString> shownPinGroups() const;
    QString errorText() const;
    QPushButton *pairButton() const { return m_pair; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *waitingCancelButton() const { return m_waitingCancel; }

protected:
    void changeEvent(QEvent *event) override;

public Q_SLOTS:
    // Escape, the window's close button and "Cancel": cancels the pairing.
    void reject() override;

private:
    QWidget *buildPinView();
    QWidget *buildWaitingView();
    void refresh();
    void pinChanged();
    void startCountdown();
    void expirePin();
    void confirm();
    void applyColours();

    QPointer<ConnectionState> m_connection;
    const Options m_options;
    PairingSheetState m_state;
    bool m_shown = false;
    bool m_active = true;
    bool m_hadPin = false;

    PairingCountdown m_countdown;
    bool m_expiryDue = false;
    bool m_expired = false;
    double m_progress = 1.0;
    QTimer *m_frames = nullptr;

    QWidget *m_pinView = nullptr;
    QWidget *m_waitingView = nullptr;
    ElidedLabel *m_title = nullptr;
    PinCodeBlock *m_pinBlock = nullptr;
    CountdownBar *m_bar = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_pair = nullptr;
    QPushButton *m_waitingCancel = nullptr;
    QList<QLabel *> m_secondaryLabels;
    QList<QLabel *> m_tertiaryLabels;
};
