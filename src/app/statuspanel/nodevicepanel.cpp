/*
 * Stacks symbol, text and button in the middle of the area and draws a translucent rounded
 * background behind them. The button only emits showStatusPanelRequested; the receiver shows the
 * panel and reports back through setStatusPaneShown(), which hides the button.
 */
#include "app/statuspanel/nodevicepanel.h"

#include "ui/style.h"
#include "ui/symbols.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

NoDevicePanel::NoDevicePanel(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(new QLabel(this))
    , m_showPanel(new QPushButton(QStringLiteral("Show Status Panel"), this))
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->addStretch();
    m_symbol->setFixedSize(32, 32);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(QStringLiteral("No device connected"));
    m_text->setFont(Style::font(12));
    column->addWidget(m_text, 0, Qt::AlignHCenter);
    m_showPanel->setFont(Style::font(11));
    // Otherwise, inside a dialog, the button could become the default one that Enter presses.
    m_showPanel->setAutoDefault(false);
    // Hidden at first, which matches StatusPaneDivider, whose panel starts out shown.
    m_showPanel->setVisible(false);
    column->addWidget(m_showPanel, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(m_showPanel, &QPushButton::clicked, this, &NoDevicePanel::showStatusPanelRequested);
    refreshColours();
}

void NoDevicePanel::setStatusPaneShown(bool shown)
{
    m_showPanel->setVisible(!shown);
}

void NoDevicePanel::refreshColours()
{
    const QColor secondary = Style::secondaryText(palette());
    // The colour is drawn into the pixmap, so a new palette needs a new pixmap. The device pixel
    // ratio keeps it sharp on scaled screens.
    m_symbol->setPixmap(
        Symbols::pixmap(QStringLiteral("iphone.slash"), 32, secondary, devicePixelRatioF()));
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, secondary);
    m_text->setPalette(textPalette);
}

void NoDevicePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

void NoDevicePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The base colour at 30 percent lets the window behind shine through.
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.3);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, fill);
}
