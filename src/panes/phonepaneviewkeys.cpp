#include "panes/draggablefilelist.h"
#include "panes/filesheets.h"
#include "panes/filegridview.h"
#include "panes/panekeys.h"
#include "panes/phonelink.h"
#include "panes/phonepanemodel.h"
#include "panes/phonepaneview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>

// The phone pane's keys and where a click puts the keyboard focus.

QWidget *PhonePaneView::keyboardTarget()
{
    if (m_content->currentWidget() == m_listing)
        return m_views->currentWidget();
    return this;
}

void PhonePaneView::keyPressEvent(QKeyEvent *event)
{
    const std::optional<PaneKeys::Command> command = PaneKeys::commandFor(*event);
    if (!command || *command == PaneKeys::Command::open) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    switch (*command) {
    case PaneKeys::Command::open:
        break;
    case PaneKeys::Command::back:
        m_model->goBack();
        break;
    case PaneKeys::Command::forward:
        m_model->goForward();
        break;
    case PaneKeys::Command::up:
        m_model->goUp();
        break;
    case PaneKeys::Command::rename:
        requestRename();
        break;
    case PaneKeys::Command::refresh:
        m_model->loadFiles();
        break;
    }
}

void PhonePaneView::mousePressEvent(QMouseEvent *event)
{
    // Only presses that no control took arrive here.
    keyboardTarget()->setFocus(Qt::MouseFocusReason);
    Q_EMIT focusRequested();
    QWidget::mousePressEvent(event);
}
