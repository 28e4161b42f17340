#pragma once

#include "app/transfers/failedfilespopover.h"
#include "app/transfers/statusline.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class ConnectionState;
class DirectTransferService;
class ElidedLabel;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

// The status line of the window's bottom bar: what the transfer engine is
// doing, as StatusLine::line() says. A thin view: it paints that line and
// forwards the user's input. The dismiss control empties the engine's items;
// "Retry" in the popover, and in the line of a batch that lost its phone,
// asks the engine to run the failed files again (from
// the event loop, never inside a signal of the engine); the preparation's
// "Cancel" is the window's to handle (cancelPreparingRequested). The warning
// icon of a batch with failed files takes the keyboard focus; Space or Return
// on it opens the popover, as does a click on it or on the line's red text.
class TransferStatusBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 36;

    explicit TransferStatusBar(DirectTransferService *service, QWidget *parent = nullptr);
    ~TransferStatusBar() override;

    // The window's connection: whether the phone is there decides how a
    // batch that lost it reads and when its "Retry" is enabled.
    void setConnection(ConnectionState *connection);

    // What is shown now.
    const StatusLine::Line &line() const { return m_line; }
    // The popover, while it is shown; null otherwise.
    FailedFilesPopover *failedPopover() const;
    // The pointer rests on the warning icon (or leaves it).
    void setShowFailedPopover(bool show);
    // The popover from the keyboard: a popup that takes the keyboard.
    void openFailedPopover();
    bool showFailedPopover() const { return m_showFailedPopover; }
    QWidget *stateIcon() const;
    // The line's text.
    QWidget *textLabel() const;
    QToolButton *dismissButton() const { return m_dismiss; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *retryButton() const { return m_retry; }
    // Shows `line` as it stands (the gallery shows every state this way);
    // the next change of the engine shows the engine's line again.
    void display(const StatusLine::Line &line);

Q_SIGNALS:
    void cancelPreparingRequested();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The line's red text stands for failed files: a click opens their list.
    bool textOpensPopover() const;
    // The phone is there to retry with (no connection given: as if it were).
    bool phoneReachable() const;
    void scheduleRefresh();
    void refresh();
    // Listens to the service's current batch (another one after every start).
    void followBatch();
    void retryFailed();
    void placePopover();
    void preparePopover(bool popup);
    QColor color(StatusLine::Tone tone) const;

    static constexpr qint64 refreshSpacingMs = 100;

    QPointer<DirectTransferService> m_service;
    QList<QMetaObject::Connection> m_batchConnections;
    QPointer<ConnectionState> m_connection;
    StatusLine::Line m_line;
    bool m_displayed = false;
    bool m_refreshPending = false;
    QElapsedTimer m_lastRefresh;
    bool m_showFailedPopover = false;

    QWidget *m_spinner = nullptr;
    QLabel *m_icon = nullptr;
    QWidget *m_progress = nullptr;
    ElidedLabel *m_text = nullptr;
    QLabel *m_speed = nullptr;
    QToolButton *m_dismiss = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_retry = nullptr;
    QPointer<FailedFilesPopover> m_popover;
    QTimer *m_hideTimer = nullptr;
};
