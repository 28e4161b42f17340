/*
 * Paints the toolbar controls and turns pointer and key events into hover states and clicks. A
 * button's paint starts from look(), which hands state() and the palette to a ToolbarLook function
 * and gets back the colours to draw with. The base class keeps the hover flag and the accessible
 * name, and the subclasses add size, shape and label. A segment and its group share one shape: the
 * group paints the bevel beneath, and the segment reads the group's capsule to clip its own fill.
 * The transfer button measures its label in the same font for its size hints, its shortening and
 * its painting, so these must stay in step.
 */
#include "panes/toolbar/toolbarcontrols.h"

#include "ui/style.h"
#include "ui/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using ToolbarLook::Look;

namespace {

// sizeHint(), minimumSizeHint() and shownText() all count the horizontal padding and the spacing.
// If one of them used other values, a label could be shortened even at the button's preferred
// width.
constexpr int prominentPaddingX = 12;
constexpr int prominentPaddingY = 6;
constexpr int prominentSpacing = 5;
constexpr int separatorLineHeight = 20;
constexpr int separatorPadding = 4;

QRectF centredSquare(const QRectF &frame, qreal side)
{
    QRectF square(0, 0, side, side);
    square.moveCenter(frame.center());
    return square;
}

// Moving the centre to the origin, scaling and moving back keeps the centre in place: in a 36 px
// wide frame at 0.97, the left edge lands at 18 - 18 × 0.97 = 0.54. The transform stays on the
// painter, so whatever is drawn afterwards is scaled too.
void scaleAboutCentre(QPainter *painter, const QRectF &rect, qreal scale)
{
    if (scale == 1.0)
        return;
    const QPointF centre = rect.center();
    painter->translate(centre);
    painter->scale(scale, scale);
    painter->translate(-centre);
}

} // namespace

// ToolbarButtonBase

ToolbarButtonBase::ToolbarButtonBase(QWidget *parent)
    : QAbstractButton(parent)
{
    // The keys stay in the file list, where the keyboard commands act, and
    // Tab does not stop at every button on its way from one pane's files to
    // the other's: each command has its key.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ToolbarLook::State ToolbarButtonBase::state() const
{
    return ToolbarLook::State{isEnabled(), m_hovering, isDown(), isChecked()};
}

bool ToolbarButtonBase::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_hovering = true;
        update();
        break;
    case QEvent::Leave:
        m_hovering = false;
        update();
        break;
    case QEvent::ToolTipChange:
        // Follow the tooltip unless someone named the button otherwise.
        if (accessibleName().isEmpty() || accessibleName() == m_toolTipName) {
            // m_toolTipName remembers the last name taken from a tooltip. If the tip changes from
            // "Delete" to "Move to Trash", the name still equals the remembered one and follows; a
            // name set by hand matches neither test and stays.
            m_toolTipName = toolTip();
            setAccessibleName(m_toolTipName);
        }
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

// Return and the keypad's Enter click on the press itself. Auto-repeats go to the base class
// instead, so holding the key down does not click again and again. click() has no effect on a
// disabled button.
void ToolbarButtonBase::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ToolbarBevelButton

ToolbarBevelButton::ToolbarBevelButton(QWidget *parent)
    : ToolbarButtonBase(parent)
{
}

QSize ToolbarBevelButton::sizeHint() const
{
    return {ToolbarLook::buttonWidth, ToolbarLook::buttonHeight};
}

// The hint gives no room to shrink. A caller that wants a narrower button has to set an explicit
// size limit, which Qt's layouts put before the hints.
QSize ToolbarBevelButton::minimumSizeHint() const
{
    return sizeHint();
}

void ToolbarBevelButton::paintEvent(QPaintEvent *)
{
    const Look shown = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity and scale are set before anything is drawn, so that bevel, label and focus ring fade
    // and shrink together.
    painter.setOpacity(shown.opacity);
    const QRectF frame = rect();
    scaleAboutCentre(&painter, frame, shown.scale);
    const QRectF body = ToolbarLook::bevelRect(frame);
    ToolbarLook::paintBevel(&painter, body, palette(), shown.gradientTop, shown.gradientBottom);
    paintLabel(&painter, body, shown);
    if (hasFocus())
        ToolbarLook::paintFocusRing(&painter, body, Style::accent(palette()));
}

// ToolbarButton

ToolbarButton::ToolbarButton(const QString &symbol, bool destructive, QWidget *parent)
    : ToolbarBevelButton(parent)
    , m_symbol(symbol)
    , m_destructive(destructive)
{
}

void ToolbarButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

Look ToolbarButton::look() const
{
    return ToolbarLook::bevelButton(palette(), state(), m_destructive);
}

void ToolbarButton::paintLabel(QPainter *painter, const QRectF &frame, const Look &look)
{
    Symbols::paint(painter, centredSquare(frame, ToolbarLook::symbolSize), m_symbol, look.symbol);
}

// ToolbarRenameButton

ToolbarRenameButton::ToolbarRenameButton(QWidget *parent)
    : ToolbarBevelButton(parent)
{
}

Look ToolbarRenameButton::look() const
{
    return ToolbarLook::bevelButton(palette(), state(), false);
}

void ToolbarRenameButton::paintLabel(QPainter *painter, const QRectF &frame, const Look &look)
{
    // The glyph's coordinates start at the frame's corner, hence the translation. A 35 × 28.5 body
    // has its centre at (17.5, 14.25), so the field starts at (8.5, 8.75) within it. The save and
    // restore keep the offset and the pens from reaching the focus ring drawn later.
    const ToolbarLook::RenameGlyph glyph = ToolbarLook::renameGlyph(frame.size());
    painter->save();
    painter->translate(frame.topLeft());
    painter->setBrush(Qt::NoBrush);

    painter->setPen(QPen(look.symbol, 1.0));
    painter->drawPath(ToolbarLook::roundedPath(glyph.field, 2));

    QPen cursor(look.symbol, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    cursor.setMiterLimit(10);
    painter->setPen(cursor);
    painter->drawLine(glyph.cursor);

    QColor faint = look.symbol;
    // Scales the alpha the colour already has rather than setting a fixed one: 0.6 becomes 0.3.
    faint.setAlphaF(faint.alphaF() * 0.5f);
    QPen text(faint, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    text.setMiterLimit(10);
    painter->setPen(text);
    painter->drawLine(glyph.textLine);
    painter->restore();
}

// ToolbarSegmentButton

ToolbarSegmentButton::ToolbarSegmentButton(const QString &symbol, QWidget *parent)
    : ToolbarButtonBase(parent)
    , m_symbol(symbol)
{
    // Without this, setChecked() does nothing and setSelected() would have no effect.
    setCheckable(true);
}

void ToolbarSegmentButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

Look ToolbarSegmentButton::look() const
{
    return ToolbarLook::segment(palette(), state());
}

QSize ToolbarSegmentButton::sizeHint() const
{
    return {ToolbarLook::buttonWidth, ToolbarLook::buttonHeight};
}

QSize ToolbarSegmentButton::minimumSizeHint() const
{
    return sizeHint();
}

void ToolbarSegmentButton::nextCheckState()
{
    // The toolbar decides which mode is selected; a click only reports.
}

void ToolbarSegmentButton::paintEvent(QPaintEvent *)
{
    const Look shown = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    QPainterPath capsule;
    // The capsule is in the group's coordinates, so it is shifted by the segment's position, which
    // is relative to its direct parent. For a second segment at x = 36 the capsule's left edge
    // moves from 0.5 to -35.5: only the group's outer corners round the fill, and the inner edge
    // stays straight.
    if (const auto *group = qobject_cast<const ToolbarButtonGroup *>(parentWidget()))
        capsule = ToolbarLook::roundedPath(group->capsuleRect(), ToolbarLook::cornerRadius)
                      .translated(-QPointF(pos()));
    else
        capsule =
            ToolbarLook::roundedPath(ToolbarLook::bevelRect(frame), ToolbarLook::cornerRadius);

    // An unselected segment has no valid fill and lets the group's bevel show through. The restore
    // drops the clip before the symbol is drawn.
    if (shown.fill.isValid()) {
        painter.save();
        painter.setClipPath(capsule);
        painter.fillRect(ToolbarLook::bevelRect(frame), shown.fill);
        painter.restore();
    }
    Symbols::paint(&painter, centredSquare(ToolbarLook::bevelRect(frame), ToolbarLook::symbolSize),
                   m_symbol, shown.symbol);

    // A hairline at the leading edge, inset 5 px from top and bottom.
    const qreal lineX = isRightToLeft() ? frame.right() - 0.5 : frame.left();
    painter.fillRect(QRectF(lineX, 5, 0.5, frame.height() - 10), Style::separator(palette(), 0.3));

    if (hasFocus()) {
        painter.setClipPath(capsule);
        ToolbarLook::paintFocusRing(&painter, ToolbarLook::bevelRect(frame),
                                    Style::accent(palette()));
    }
}

// ToolbarButtonGroup

ToolbarButtonGroup::ToolbarButtonGroup(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    // Without margins and spacing the segments touch each other and the group's edges, as the
    // shared capsule requires.
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolbarButtonGroup::addSegment(ToolbarSegmentButton *segment)
{
    m_layout->addWidget(segment, 0, Qt::AlignVCenter);
}

QRectF ToolbarButtonGroup::capsuleRect() const
{
    return ToolbarLook::bevelRect(rect());
}

// Qt paints a parent before its children, so the segments' fills and symbols land on top of this
// bevel. It is always the unpressed one; pressing a segment does not darken the capsule.
void ToolbarButtonGroup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    ToolbarLook::paintBevel(&painter, capsuleRect(), palette(),
                            ToolbarLook::bevelTop(palette(), false),
                            ToolbarLook::bevelBottom(palette(), false));
}

// ToolbarSeparator

ToolbarSeparator::ToolbarSeparator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToolbarSeparator::sizeHint() const
{
    return {separatorPadding + 1 + separatorPadding, separatorLineHeight};
}

QSize ToolbarSeparator::minimumSizeHint() const
{
    return sizeHint();
}

void ToolbarSeparator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal top = (height() - separatorLineHeight) / 2.0;
    painter.fillRect(QRectF(separatorPadding, top, 1, separatorLineHeight),
                     Style::separator(palette(), 0.4));
}

// ToolbarTransferButton

ToolbarTransferButton::ToolbarTransferButton(const QString &label, const QString &symbol,
                                           QWidget *parent)
    : ToolbarTransferButton(label, symbol, 12, ToolbarLook::Prominence::accent, parent)
{
}

ToolbarTransferButton::ToolbarTransferButton(const QString &label, const QString &symbol,
                                           int symbolSize, ToolbarLook::Prominence prominence,
                                           QWidget *parent)
    : ToolbarButtonBase(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
    , m_prominence(prominence)
{
    setFont(Style::font(13, QFont::Medium));
    // Preferred lets a layout squeeze the button down to minimumSizeHint(), where shownText()
    // shortens the label; the base class's Fixed would hold it at full width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setLabel(label);
}

void ToolbarTransferButton::setLabel(const QString &label, qsizetype keptStart)
{
    // A kept start longer than the label is cut to its length: 8 for a label of 5 characters
    // becomes 5. shownText() then finds nothing after it to shorten and treats the label as an
    // ordinary one.
    keptStart = qBound<qsizetype>(0, keptStart, label.size());
    // An empty label never returns early, so the constructor's call completes even though m_label
    // starts out empty.
    if (label == m_label && keptStart == m_keptStart && !label.isEmpty())
        return;
    m_label = label;
    m_keptStart = keptStart;
    setAccessibleName(label);
    // Both size hints depend on the label and its kept start, so the layout must ask for them
    // again; a repaint alone would keep the old width.
    updateGeometry();
    update();
}

void ToolbarTransferButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

Look ToolbarTransferButton::look() const
{
    return ToolbarLook::prominentButton(palette(), state(), m_prominence);
}

// Rounding the text up leaves room for its fraction. A text 80.3 wide counts as 81, and with a 12
// px symbol the width is 12 + 12 + 5 + 81 + 12 = 122; shownText() gets the 81 back and shortens
// nothing.
QSize ToolbarTransferButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int content =
        m_symbolSize + prominentSpacing + int(std::ceil(metrics.horizontalAdvance(m_label)));
    const int line = qMax(int(std::ceil(metrics.height())), m_symbolSize);
    return {prominentPaddingX + content + prominentPaddingX,
            prominentPaddingY + line + prominentPaddingY};
}

QSize ToolbarTransferButton::minimumSizeHint() const
{
    // Room for the symbol and a shortened text: at least the kept start.
    const QFontMetricsF metrics(font());
    const QString least = m_keptStart > 0 ? m_label.left(m_keptStart) + QChar(0x2026)
                                          : QStringLiteral("W…W");
    const int shortest = int(std::ceil(metrics.horizontalAdvance(least)));
    return {prominentPaddingX + m_symbolSize + prominentSpacing + shortest + prominentPaddingX,
            sizeHint().height()};
}

QString ToolbarTransferButton::shownText() const
{
    const qreal available = width() - 2 * prominentPaddingX - m_symbolSize - prominentSpacing;
    // A name keeps its start and end; a label that already ends in "…"
    // ("Transferring…") is shortened at its end, never to "T……".
    const Qt::TextElideMode mode = m_label.endsWith(QChar(0x2026)) ? Qt::ElideRight : Qt::ElideMiddle;
    const QFontMetricsF metrics(font());
    if (m_keptStart > 0 && m_keptStart < m_label.size() &&
        metrics.horizontalAdvance(m_label) > available) {
        // The verb stays whole; the name after it gives way, in its middle.
        const QString kept = m_label.left(m_keptStart);
        // The name gets what the kept start leaves: with 90 available and a start 50 wide, 40.
        // Below the minimum width this can turn negative.
        const qreal rest = available - metrics.horizontalAdvance(kept);
        QString tail = metrics.elidedText(m_label.mid(m_keptStart), Qt::ElideMiddle, rest);
        // elidedText() may return nothing when even the ellipsis does not fit. One is added all
        // the same, so the label still shows that it was cut, even if it overruns.
        if (tail.isEmpty())
            tail = QChar(0x2026);
        return kept + tail;
    }
    // A label that fits comes back unchanged. A very narrow button would give a negative width,
    // which is raised to 0.
    return metrics.elidedText(m_label, mode, qMax(0.0, available));
}

// Takes the text as painted, since measuring the full label would push a shortened one off centre.
// At width 122 with a text 80 wide, the content is 97, so the symbol starts at 12.5 and the text
// at 29.5.
QRectF ToolbarTransferButton::textRect(const QString &shown) const
{
    // The symbol and the text as shown are centred together.
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(shown);
    const qreal content = m_symbolSize + prominentSpacing + textWidth;
    const qreal left = (width() - content) / 2.0 + m_symbolSize + prominentSpacing;
    return {left, 0, textWidth, qreal(height())};
}

void ToolbarTransferButton::paintEvent(QPaintEvent *)
{
    const Look shown = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(ToolbarLook::roundedPath(body, ToolbarLook::cornerRadius), shown.fill);

    const QString shownLabel = shownText();
    const QRectF label = textRect(shownLabel);
    QRectF symbolRect(0, 0, m_symbolSize, m_symbolSize);
    symbolRect.moveCenter(
        QPointF(label.left() - prominentSpacing - m_symbolSize / 2.0, body.center().y()));
    Symbols::paint(&painter, symbolRect, m_symbol, shown.symbol);

    painter.setPen(shown.symbol);
    painter.setFont(font());
    // The rectangle is exactly as wide as the text's advance, so clipping to it could cut glyphs
    // that reach beyond it.
    painter.drawText(label,
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     shownLabel);

    if (hasFocus()) {
        // The ring lies on the filled body, so it takes the text's colour, which goes with that
        // fill, instead of the accent used by the other buttons.
        QColor ring = shown.symbol;
        ring.setAlphaF(ring.alphaF() * 0.8f);
        ToolbarLook::paintFocusRing(&painter, body, ring);
    }
}

// ToolbarCancelButton

ToolbarCancelButton::ToolbarCancelButton(const QString &label, QWidget *parent)
    : ToolbarTransferButton(label, QStringLiteral("xmark"), 11, ToolbarLook::Prominence::destructive,
                           parent)
{
    // A running batch is stopped here only: no key stands for it.
    setFocusPolicy(Qt::TabFocus);
}
