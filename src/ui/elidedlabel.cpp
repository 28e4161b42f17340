#include "ui/elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <cmath>

namespace {

// Room left and right of the text, so a shortened text does not touch the
// next control.
constexpr int horizontalMargin = 1;

// Newlines would be drawn as boxes or break the one line; they show as
// spaces, as file managers show such names.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
}

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : ElidedLabel(QString(), parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateToolTip();
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    textChanged();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == m_elideMode)
        return;
    m_elideMode = mode;
    updateToolTip();
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QString ElidedLabel::shownText() const
{
    const QString line = oneLine(m_text);
    const int width = textRect().width();
    // elidedText measures with a little slack of its own and would shorten a
    // text that fits exactly, as it does at sizeHint().
    if (QFontMetricsF(font()).horizontalAdvance(line) <= width)
        return line;
    return fontMetrics().elidedText(line, m_elideMode, width);
}

QSize ElidedLabel::sizeHint() const
{
    const int advance = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(oneLine(m_text))));
    return {advance + 2 * horizontalMargin, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // Enough for a letter on each side of the "…", and never more than the
    // whole text needs ("~" stays narrow).
    const int shortened = metrics.horizontalAdvance(QStringLiteral("W…W")) + 2 * horizontalMargin;
    return {qMin(shortened, sizeHint().width()), metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    QColor color = palette().color(QPalette::WindowText);
    if (m_color.isValid()) {
        color = m_color;
        if (!isEnabled())
            color.setAlphaF(color.alphaF() * 0.5f);
    }
    painter.setPen(color);
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), m_alignment);
    // drawText of a QString never reads markup: "<b>" shows as those letters.
    painter.drawText(textRect(), int(alignment | Qt::TextSingleLine), shownText());
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        updateToolTip();
        update();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        update();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

QRect ElidedLabel::textRect() const
{
    return rect().adjusted(horizontalMargin, 0, -horizontalMargin, 0);
}

void ElidedLabel::textChanged()
{
    updateGeometry();
    updateToolTip();
    update();
}

void ElidedLabel::updateToolTip()
{
    // A tooltip is shown as rich text when it looks like markup, so the whole
    // text goes in escaped: a name "<img src=…>" shows as those characters.
    const bool shortened = !m_text.isEmpty() && shownText() != oneLine(m_text);
    setToolTip(shortened ? Qt::convertFromPlainText(m_text, Qt::WhiteSpaceNormal) : QString());
}

QLabel *makePlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}
