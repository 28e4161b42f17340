#pragma once

#include "app/transfers/statusline.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The failed files of the last batch: a heading, up to five rows with their
// error texts, a line for the rest, and "Retry" (off, with the reason as its
// tooltip, while the phone is away). Shown by TransferStatusBar while the
// pointer rests on its warning icon (or on the popover itself), or opened by
// a click on that icon or on the line's red text, or from the keyboard on
// the icon, then as a popup with the keyboard on "Retry" (Return retries,
// Escape closes).
class FailedFilesPopover : public QFrame
{
    Q_OBJECT
public:
    static constexpr int maxWidth = 300;

    explicit FailedFilesPopover(QWidget *parent = nullptr);

    void setList(const StatusLine::FailedList &list);
    const StatusLine::FailedList &list() const { return m_list; }
    QPushButton *retryButton() const { return m_retry; }

Q_SIGNALS:
    void retryRequested();
    void hoverChanged(bool inside);
    void hidden();

protected:
    void enterEvent(QEnterEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    StatusLine::FailedList m_list;
    QLabel *m_heading = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_retry = nullptr;
};
