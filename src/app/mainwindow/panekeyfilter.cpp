/*
 * Watches the application's events and turns those for one window into calls on its PaneCommands.
 * Key presses pass a series of guards in handleKey() before they become copy, paste or delete;
 * mouse presses are matched to a pane by position, and Tab focus by widget ancestry. Both of the
 * latter only set the focused pane, which the next key command then works on. The pane widgets
 * must be registered through setPaneWidget(), as an unregistered pane matches neither way.
 */
#include "app/mainwindow/panekeyfilter.h"

#include "foundation/applogger.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

PaneKeyFilter::PaneKeyFilter(QWidget *window, PaneCommands *commands)
    : QObject(window)
    , m_window(window)
    , m_commands(commands)
{
    // A filter on the application sees the events of all its objects, other windows included,
    // which is why eventFilter() checks belongsToWindow() before it acts.
    qApp->installEventFilter(this);
    AppLogger::ui().info(QStringLiteral("Key and mouse monitors installed"));
}

PaneKeyFilter::~PaneKeyFilter()
{
    // qApp is null once the application object is gone, and then there is nothing to remove the
    // filter from.
    if (qApp)
        qApp->removeEventFilter(this);
}

void PaneKeyFilter::setPaneWidget(FocusedPane pane, QWidget *widget)
{
    (pane == FocusedPane::phone ? m_phoneWidget : m_computerWidget) = widget;
}

std::optional<FocusedPane> PaneKeyFilter::paneAt(const QPoint &globalPosition) const
{
    const auto covers = [&](const QPointer<QWidget> &widget) {
        // The rectangle is in the widget's own coordinates, so the global point is mapped first: a
        // pane 300 wide covers x from 0 to 299. A pane that is null, hidden or in another window
        // covers nothing.
        return widget && widget->isVisible() && widget->window() == m_window &&
               widget->rect().contains(widget->mapFromGlobal(globalPosition));
    };
    if (covers(m_phoneWidget))
        return FocusedPane::phone;
    if (covers(m_computerWidget))
        return FocusedPane::computer;
    return std::nullopt;
}

// Decides whether handleKey() leaves the keys to the focused widget. A read-only field gives
// false, so Ctrl+C there copies the pane's selection and not the field's text.
bool PaneKeyFilter::isEditableText(const QWidget *widget)
{
    if (!widget)
        return false;
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    return false;
}

std::optional<FocusedPane> PaneKeyFilter::paneHolding(const QWidget *widget) const
{
    const auto holds = [widget](const QPointer<QWidget> &pane) {
        // isAncestorOf() is false for the widget itself, hence the separate comparison for a pane
        // that takes the focus directly.
        return pane && (pane == widget || pane->isAncestorOf(widget));
    };
    if (holds(m_phoneWidget))
        return FocusedPane::phone;
    if (holds(m_computerWidget))
        return FocusedPane::computer;
    return std::nullopt;
}

bool PaneKeyFilter::belongsToWindow(QObject *watched) const
{
    // The type test must come before the cast below: the application filter also sees objects that
    // are no widgets, such as the QWindow that gets a key before the widget does.
    if (!m_window || !watched->isWidgetType())
        return false;
    return static_cast<QWidget *>(watched)->window() == m_window;
}

bool PaneKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // The result of handleKey() is the filter's own: true ends the event here, false lets the
        // widget have it.
        if (belongsToWindow(watched))
            return handleKey(static_cast<QKeyEvent *>(event));
        break;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!belongsToWindow(watched) || !m_commands)
            break;
        if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton)
            break;
        // A press outside both panes, on a toolbar for instance, leaves the focused pane as it
        // was. The break leads to false, so the click still reaches its widget.
        if (const std::optional<FocusedPane> pane = paneAt(mouse->globalPosition().toPoint()))
            m_commands->setFocus(*pane, QStringLiteral("mouse"));
        break;
    }
    case QEvent::FocusIn: {
        // Walking into a pane with the keyboard is what a click is with the
        // mouse: Ctrl+V then pastes there.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (!belongsToWindow(watched) || !m_commands ||
            (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason))
            break;
        if (const std::optional<FocusedPane> pane =
                paneHolding(static_cast<QWidget *>(watched)))
            m_commands->setFocus(*pane, QStringLiteral("keyboard"));
        break;
    }
    default:
        break;
    }
    return false;
}

bool PaneKeyFilter::handleKey(QKeyEvent *event)
{
    if (!m_commands)
        return false;
    // A dialog, sheet or question of this window gets its keys as usual.
    if (QApplication::activeModalWidget())
        return false;
    if (m_questionShowing && m_questionShowing())
        return false;
    if (isEditableText(QApplication::focusWidget()))
        return false;

    // Keys of the numeric keypad carry KeypadModifier. Without masking it, the keypad's Delete
    // would fail the comparison with NoModifier below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const QString pane = focusedPaneText(m_commands->focusedPane());
    // Ctrl+Shift+C and Ctrl+Shift+V are not taken and go on to the widget.
    if (modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::ShiftModifier)) {
        if (event->key() == Qt::Key_C) {
            AppLogger::ui().debug(QStringLiteral("Ctrl+C pressed"),
                                  {{QStringLiteral("focusedPane"), pane}});
            m_commands->copySelection();
            // The key is swallowed even when copySelection() refuses for want of a selection, so a
            // view's own copy does not step in.
            return true;
        }
        if (event->key() == Qt::Key_V) {
            AppLogger::ui().debug(
                QStringLiteral("Ctrl+V pressed"),
                {{QStringLiteral("focusedPane"), pane},
                 {QStringLiteral("hasClipboard"), m_commands->clipboard().has_value()}});
            m_commands->pasteClipboard();
            return true;
        }
    }
    // Delete moves to the Trash as in the desktop's file managers; with a
    // modifier (Shift+Delete, Ctrl+Delete) it is something else.
    if (event->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
        AppLogger::ui().debug(QStringLiteral("Delete pressed"),
                              {{QStringLiteral("focusedPane"), pane}});
        m_commands->requestDelete();
        return true;
    }
    return false;
}
