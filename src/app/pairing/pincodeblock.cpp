/*
 * Shows two strings side by side in separate labels, over a rounded background it paints itself.
 * Setting them changes only the text; the owner decides whether the block is visible, and reading
 * them back depends on that.
 */
#include "app/pairing/pincodeblock.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

QFont pinFont()
{
    // Starts from the platform's own fixed-width font, so the groups keep their width whatever the
    // characters.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(40);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

PinCodeBlock::PinCodeBlock(QWidget *parent)
    : QWidget(parent)
{
    auto *groups = new QHBoxLayout(this);
    groups->setContentsMargins(24, 12, 24, 12);
    groups->setSpacing(12);
    m_first = new QLabel(this);
    m_last = new QLabel(this);
    for (QLabel *group : {m_first, m_last}) {
        group->setTextFormat(Qt::PlainText);
        group->setFont(pinFont());
        group->setTextInteractionFlags(Qt::TextSelectableByMouse);
        groups->addWidget(group);
    }
}

void PinCodeBlock::setGroups(const std::pair<QString, QString> &groups)
{
    m_first->setText(groups.first);
    m_last->setText(groups.second);
}

std::pair<QString, QString> PinCodeBlock::shownGroups() const
{
    // True only when the block itself is hidden, so the groups can be read before the sheet is
    // opened.
    if (isHidden())
        return {};
    return {m_first->text(), m_last->text()};
}

void PinCodeBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, palette().color(QPalette::Base));
}
