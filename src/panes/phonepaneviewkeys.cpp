/*
 * Hands each key press to PaneKeys with a callback per command, so the keys drive the model, or
 * the rename sheet, just as the toolbar does. A click picks its focus target from the page on
 * show.
 */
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
    // The stacks are nested: the list and the grid are pages inside the listing page, so they can
    // take focus only while that page is current.
    if (m_content->currentWidget() == m_listing)
        return m_views->currentWidget();
    return this;
}

void PhonePaneView::keyPressEvent(QKeyEvent *event)
{
    const bool handled = PaneKeys::handle(
        *event, {.back = [this] { m_model->goBack(); },
                 .forward = [this] { m_model->goForward(); },
                 .up = [this] { m_model->goUp(); },
                 .rename = [this] { requestRename(); },
                 .refresh = [this] { m_model->loadFiles(); }});
    // The base class ignores the key, which lets it travel on to the parent widget.
    if (!handled)
        QWidget::keyPressEvent(event);
}

void PhonePaneView::mousePressEvent(QMouseEvent *event)
{
    // Only presses that no control took arrive here.
    keyboardTarget()->setFocus(Qt::MouseFocusReason);
    Q_EMIT focusRequested();
    QWidget::mousePressEvent(event);
}
