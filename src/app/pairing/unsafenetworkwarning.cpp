/*
 * Lays out a symbol beside a heading and a wrapped text within a fixed width, and paints a tinted,
 * outlined box behind them. The text's label is handed out because its colour is left to the
 * owner.
 */
#include "app/pairing/unsafenetworkwarning.h"

#include "ui/style.h"
#include "ui/symbolview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

UnsafeNetworkWarning::UnsafeNetworkWarning(int width, QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(width);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto *triangle = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, this);
    triangle->setColor(Style::warning());
    row->addWidget(triangle, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    auto *heading = new QLabel(tr("If the PINs don't match"), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Style::font(12, QFont::DemiBold));
    text->addWidget(heading);
    // Our own text, with Cancel in bold.
    m_advice = new QLabel(this);
    m_advice->setTextFormat(Qt::MarkdownText);
    m_advice->setText(tr("This Wi-Fi network may not be safe. Click **Cancel** and try connecting "
                         "both devices to a different network. A good choice is your home Wi-Fi "
                         "or your phone's hotspot."));
    m_advice->setFont(Style::font(11));
    m_advice->setWordWrap(true);
    m_advice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // What remains after both side margins (20), the symbol (14) and the gap (8): a width of 296
    // leaves 254. It must change along with those values, or the text no longer fits the row.
    m_advice->setFixedWidth(width - 20 - 14 - 8);
    text->addWidget(m_advice);
    row->addLayout(text, 1);
}

void UnsafeNetworkWarning::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Style::warning();
    fill.setAlphaF(0.08);
    QColor stroke = Style::warning();
    stroke.setAlphaF(0.3);
    QPainterPath path;
    // Moved in by half the 0.5 pen width: the stroke is centred on the path, and its outer half
    // would otherwise be clipped at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
    painter.fillPath(path, fill);
    painter.setPen(QPen(stroke, 0.5));
    painter.drawPath(path);
}
