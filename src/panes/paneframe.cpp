/*
 * Draws a pane's background, corners and border in layers: the frame fills itself with the base
 * colour, its rows lie in a column on top, and a transparent overlay child paints the corners and
 * the border last. The state setters only store a flag and repaint the overlay, which reads the
 * flags and the palette back from the frame. For this the overlay has to stay topmost and as large
 * as the frame, which the resize and child events see to.
 */
#include "panes/paneframe.h"

#include "ui/style.h"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr qreal cornerRadius = 8.0;

} // namespace

// Paints over the rows: the window colour outside the rounded rectangle (so
// the corners look round whatever the rows paint) and the border.
class PaneFrame::Overlay : public QWidget
{
public:
    explicit Overlay(PaneFrame *frame)
        : QWidget(frame)
        , m_frame(frame)
    {
        // The overlay covers the whole frame, so without this it would take the clicks meant for
        // the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect());
        QPainterPath outside;
        outside.addRect(bounds);
        QPainterPath inside;
        inside.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(outside.subtracted(inside), m_frame->palette().window());

        const qreal width = m_frame->borderWidth();
        QColor colour = Style::separator(m_frame->palette(), 1.0);
        // A hovering drag wins over the focus, in the same order as in borderWidth(), so that
        // colour and width belong to the same state.
        if (m_frame->isDropTargeted()) {
            colour = Style::accent(m_frame->palette());
        } else if (m_frame->isFocused()) {
            colour = Style::accent(m_frame->palette());
            colour.setAlphaF(0.5);
        }
        QPen pen(colour, width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path: at width 2.5 the path moves in by 1.25, so the stroke's
        // outer edge meets the widget's edge instead of being cut off.
        const qreal inset = width / 2.0;
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius,
                                cornerRadius);
    }

private:
    PaneFrame *m_frame;
};

PaneFrame::PaneFrame(QWidget *parent)
    : QWidget(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(1, 1, 1, 1);
    m_column->setSpacing(0);
    m_overlay = new Overlay(this);
    m_overlay->raise();
}

void PaneFrame::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    m_overlay->update();
}

void PaneFrame::setFocused(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    m_overlay->update();
}

qreal PaneFrame::borderWidth() const
{
    if (m_dropTargeted)
        return 2.5;
    if (m_focused)
        return 1.5;
    // A hair line still shows as one device pixel.
    return 1.0;
}

void PaneFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
}

void PaneFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so its size has to follow the frame's here.
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

// The overlay's own arrival is reported while m_overlay is still null, hence the null test below.
void PaneFrame::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // Rows added later must stay below the border.
    if (m_overlay && event->added() && event->child() != m_overlay)
        m_overlay->raise();
}

PaneDivider::PaneDivider(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Style::separator(palette(), 1.0));
}
