/*
 * Draws a folder path as a row of labels and reports which one was clicked by its index.
 * setCrumbs() stores the crumbs and one shared callback, then rebuilds the row if the texts have
 * changed. Each link knows only its index and calls the stored callback, so the caller decides
 * what an index means. The last crumb is the shown folder and is not a link.
 */
#include "panes/crumbbar.h"

#include "ui/elidedlabel.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

// A crumb that opens its folder: link-coloured text, a pointing hand, and
// Space/Return when it has keyboard focus.
class CrumbLink : public ElidedLabel
{
public:
    CrumbLink(const QString &text, std::function<void()> onClick, QWidget *parent)
        : ElidedLabel(text, parent)
        , m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        // Tab only, so a mouse click does not bring up the focus ring.
        setFocusPolicy(Qt::TabFocus);
        setColor(Style::linkText(palette()));
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ElidedLabel::paintEvent(event);
        if (!hasFocus())
            return;
        // Where Tab has put the keyboard: a ring round the link.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Style::accent(palette()), 1.5));
        // The inset is half of the 1.5 pen width, which keeps the whole stroke inside the label.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release, and only inside the label, so the user can still back out by moving off
        // it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter)
            m_onClick();
        else
            ElidedLabel::keyPressEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

CrumbBar::CrumbBar(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
}

void CrumbBar::setCrumbs(const QList<Crumb> &crumbs, std::function<void(int)> onClick)
{
    // Stored before the comparison below, because crumbs with the same texts may stand for other
    // paths. Links look the callback up when clicked, so labels that are kept use the new one.
    m_onClick = std::move(onClick);
    if (crumbs.size() == m_crumbs.size()) {
        bool same = true;
        for (qsizetype i = 0; i < crumbs.size() && same; ++i)
            same = crumbs[i].text == m_crumbs[i].text && crumbs[i].isLast == m_crumbs[i].isLast;
        if (same)
            return;
    }
    m_crumbs = crumbs;
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < crumbs.size(); ++i) {
        if (i > 0) {
            auto separator = new QLabel(QStringLiteral("›"), this);
            separator->setFont(Style::font(12));
            QPalette p = separator->palette();
            p.setColor(QPalette::WindowText, Style::tertiaryText(palette()));
            separator->setPalette(p);
            m_layout->addWidget(separator);
        }
        const Crumb &crumb = crumbs[i];
        ElidedLabel *label = nullptr;
        if (crumb.isLast) {
            label = new ElidedLabel(crumb.text, this);
            label->setFont(Style::font(13, QFont::Medium));
        } else {
            // For three crumbs the links report 0 and 1, and the third is plain text.
            const int index = int(i);
            label = new CrumbLink(crumb.text, [this, index] {
                if (m_onClick)
                    m_onClick(index);
            }, this);
            label->setFont(Style::font(13));
        }
        label->setElideMode(Qt::ElideMiddle);
        // Every crumb but the last takes only its text's width.
        label->setSizePolicy(crumb.isLast ? QSizePolicy::Preferred : QSizePolicy::Maximum,
                             QSizePolicy::Fixed);
        // The last crumb alone stretches, taking the spare width and keeping the links together at
        // the left.
        m_layout->addWidget(label, crumb.isLast ? 1 : 0);
    }
}
